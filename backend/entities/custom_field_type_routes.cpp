#include "entities/custom_field_type_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "entities/custom_field_type.hpp"
#include "entities/orchestration_responses.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/custom_field_type_service.hpp"

namespace orvel_backend::routes::orchestration {
namespace {

namespace field_type_service = services::custom_field_type_service;
using field_type_service::FieldTypeId;
using field_type_service::UserId;


}  // namespace

Result<http::Response> list_custom_field_types(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto types = TRY(field_type_service::list_field_types(frame.pool, frame.user));
    return json_response(models::DataResponse<models::CustomFieldType>{std::move(types)});
}

Result<http::Response> create_custom_field_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto body = EXTRACT(json_record<models::CreateCustomFieldTypeRequest>(request));
    auto created = TRY(field_type_service::create_field_type(frame.pool, frame.user, body));
    return json_response(created, 201);
}

Result<http::Response> get_custom_field_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto type = TRY(field_type_service::get_field_type(frame.pool, FieldTypeId(id), frame.user));
    return json_response(type);
}

Result<http::Response> update_custom_field_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateCustomFieldTypeRequest>(request));
    auto updated = TRY(field_type_service::update_field_type(frame.pool, FieldTypeId(id), frame.user, body));
    return json_response(updated);
}

Result<http::Response> delete_custom_field_type(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(field_type_service::delete_field_type(frame.pool, FieldTypeId(id), frame.user));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::orchestration
