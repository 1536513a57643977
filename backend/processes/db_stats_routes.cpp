#include "processes/db_stats_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "processes/db_stats_service.hpp"

namespace orvel_backend::routes::db_stats {

Result<http::Response> database_stats(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    return json_response(TRY(services::db_stats_service::get_database_stats(pool, caller.user_id)));
}

}  // namespace orvel_backend::routes::db_stats
