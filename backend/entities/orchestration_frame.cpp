#include "entities/orchestration_frame.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"

namespace orvel_backend::routes::orchestration {

Result<HandlerFrame> handler_frame(const http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    return HandlerFrame{std::move(pool), services::entity_type_service::UserId(caller.user_id)};
}

}  // namespace orvel_backend::routes::orchestration
