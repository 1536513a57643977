#include "llm/local_provider_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "llm/local_provider_records.hpp"
#include "llm/local_provider_service.hpp"

namespace orvel_backend::routes::llm_local_providers {

namespace providers = services::local_provider_service;

// Authentication comes first in every handler, so a caller without it gets
// 401 whatever the path or body; the path id before the body.

Result<http::Response> list_local_providers(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto listed = TRY(providers::list(state.pool, user));
    auto selection = TRY(providers::get_use_local(state.pool, user));
    return json_response(models::LocalProviderList{std::move(listed), selection.use_local,
                                                   selection.active_local_provider_id});
}

Result<http::Response> create_local_provider(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto body = EXTRACT(json_record<models::CreateLocalProviderRequest>(request));
    return json_response(TRY(providers::create(state.pool, user, body)));
}

Result<http::Response> get_local_provider(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(providers::get(state.pool, user, id)));
}

Result<http::Response> update_local_provider(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateLocalProviderRequest>(request));
    return json_response(TRY(providers::update(state.pool, user, id, body)));
}

Result<http::Response> delete_local_provider(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(providers::remove(state.pool, user, id));
    return http::Response::empty(204);
}

Result<http::Response> set_active_local_provider(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto body = EXTRACT(json_record<models::SetActiveLocalProviderRequest>(request));
    TRY(providers::set_active(state.pool, user, body.id));
    return http::Response::empty(204);
}

Result<http::Response> set_use_local(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto body = EXTRACT(json_record<models::SetUseLocalRequest>(request));
    TRY(providers::set_use_local(state.pool, user, body.enabled));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::llm_local_providers
