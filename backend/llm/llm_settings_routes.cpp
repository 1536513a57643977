#include "llm/llm_settings_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "llm/llm_settings_service.hpp"

namespace orvel_backend::routes::llm_settings {

namespace service = services::llm_settings_service;

Result<http::Response> get_llm_settings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    return json_response(TRY(service::read_settings(state.pool, UserId(caller.user_id))));
}

Result<http::Response> patch_llm_settings(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::UpdateLlmSettingsRequest>(request));
    return json_response(TRY(service::update_settings(state.pool, UserId(caller.user_id), body)));
}

Result<http::Response> delete_provider_key(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    return json_response(TRY(
        service::delete_provider_key(state.pool, UserId(caller.user_id), request.path_param("provider"))));
}

}  // namespace orvel_backend::routes::llm_settings
