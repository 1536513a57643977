#include "files/file_settings_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "files/folder_binding_records.hpp"
#include "files/user_file_settings_service.hpp"

namespace orvel_backend::routes::file_settings {

namespace settings = services::user_file_settings_service;

Result<http::Response> get_file_settings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    return json_response(
        models::FileSettings{TRY(settings::get_reference_metadata_keys(state.pool, UserId(caller.user_id)))});
}

Result<http::Response> update_file_settings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::FileSettings>(request));
    return json_response(models::FileSettings{TRY(settings::set_reference_metadata_keys(
        state.pool, UserId(caller.user_id), body.reference_metadata_keys))});
}

}  // namespace orvel_backend::routes::file_settings
