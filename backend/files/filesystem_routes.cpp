#include "files/filesystem_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "files/filesystem_records.hpp"
#include "files/referencing_rows_service.hpp"

namespace orvel_backend::routes::filesystem {

Result<http::Response> referencing_rows(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::ReferencingRowsRequest>(request));
    // File settings, grants and the rows searched are the local user's:
    // the main pool, whatever connection the request names.
    return json_response(TRY(services::referencing_rows_service::referencing_rows_for_file(
        state.pool, caller.user_id, body.roots, body.path)));
}

}  // namespace orvel_backend::routes::filesystem
