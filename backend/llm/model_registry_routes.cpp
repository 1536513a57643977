#include "llm/model_registry_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "llm/model_registry_records.hpp"
#include "llm/model_registry_service.hpp"

namespace orvel_backend::routes::model_registry {
namespace {

namespace registry = services::model_registry_service;

template <class T>
http::Response json_list(const std::vector<T>& values) {
    return http::Response::bytes(200, "application/json", record::write(values));
}

// Only emptiness is checked: a name of blanks is the user's to give.
Result<void> require_names(const models::UpsertModelRegistryRequest& request) {
    if (request.provider.empty()) return std::unexpected(AppError::bad_request("provider is required"));
    if (request.model_id.empty()) return std::unexpected(AppError::bad_request("model_id is required"));
    if (request.display_name.empty())
        return std::unexpected(AppError::bad_request("display_name is required"));
    return {};
}

}  // namespace

Result<http::Response> list_models(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    return json_list(TRY(registry::list_models(state.pool, user)));
}

Result<http::Response> upsert_model(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto body = EXTRACT(json_record<models::UpsertModelRegistryRequest>(request));
    TRY(require_names(body));
    return json_response(TRY(registry::upsert_model(state.pool, user, body)));
}

Result<http::Response> import_models(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto body = EXTRACT(json_record<models::BulkImportModelsRequest>(request));
    if (body.providers.empty()) return std::unexpected(AppError::bad_request("providers object is empty"));
    return json_list(TRY(registry::import_models(state.pool, user, body)));
}

Result<http::Response> delete_model(http::Request& request, const AppState& state) {
    UserId user(TRY(auth::request_user(request)).user_id);
    auto id = EXTRACT(path_uuid(request, "id"));
    if (!TRY(registry::delete_model(state.pool, user, id)))
        return std::unexpected(AppError::not_found("not found"));
    return json_response(models::DeletedAnswer{});
}

}  // namespace orvel_backend::routes::model_registry
