#include "entities/row_routes.hpp"

#include <optional>
#include <string>

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "entities/entity_row.hpp"
#include "entities/orchestration_responses.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/entity_row_service.hpp"

namespace orvel_backend::routes::orchestration {

// The body of PATCH /rows/{id}/field-confidence; a missing confidence clears it.
struct SetFieldConfidenceRequest {
    std::string field;
    std::optional<double> confidence;
};
MORVEX_RECORD(SetFieldConfidenceRequest);
MORVEX_RECORD_FIELDS(SetFieldConfidenceRequest, required("field", &R::field),
                     optional("confidence", &R::confidence).omit_when_absent())

namespace {

namespace row_service = services::entity_row_service;
using row_service::EntityTypeId;
using row_service::RowId;
using row_service::UserId;

// Rows made through the interface are the user's own work.
constexpr std::string_view kInterfaceSource = "user";


}  // namespace

Result<http::Response> list_rows(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto rows = TRY(row_service::list_rows(frame.pool, frame.user, EntityTypeId(id)));
    return json_response(models::DataResponse<models::EntityRow>{std::move(rows)});
}

Result<http::Response> create_row(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::CreateEntityRowRequest>(request));
    auto created =
        TRY(row_service::create_row(frame.pool, frame.user, EntityTypeId(id), body, kInterfaceSource));
    return json_response(created, 201);
}

Result<http::Response> get_row(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(row_service::get_row(frame.pool, frame.user, RowId(id))));
}

Result<http::Response> update_row(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdateEntityRowRequest>(request));
    return json_response(TRY(row_service::update_row(frame.pool, frame.user, RowId(id), body)));
}

Result<http::Response> delete_row(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    TRY(row_service::delete_row(frame.pool, frame.user, RowId(id)));
    return http::Response::empty(204);
}

Result<http::Response> row_history(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto entries = TRY(row_service::get_row_history(frame.pool, RowId(id), frame.user));
    return json_response(
        models::DataResponse<services::row_change_history::RowChangeHistoryEntry>{std::move(entries)});
}

Result<http::Response> update_field_confidence(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<SetFieldConfidenceRequest>(request));
    return json_response(TRY(row_service::update_field_confidence(frame.pool, frame.user, RowId(id),
                                                                  body.field, body.confidence)));
}

}  // namespace orvel_backend::routes::orchestration
