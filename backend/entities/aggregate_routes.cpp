#include "entities/aggregate_routes.hpp"

#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "entities/aggregate_service.hpp"
#include "entities/orchestration_frame.hpp"
#include "entities/orchestration_responses.hpp"
#include "entities/view_settings_service.hpp"

namespace orvel_backend::routes::aggregates {
namespace {

namespace service = services::aggregate_service;
using orchestration::handler_frame;

}  // namespace

Result<http::Response> list_aggregates(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto aggregates = TRY(service::list_aggregates(frame.pool, frame.user, EntityTypeId(id)));
    return json_response(models::DataResponse<models::EntityTypeAggregate>{std::move(aggregates)});
}

Result<http::Response> create_aggregate(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::CreateAggregateRequest>(request));
    auto created =
        TRY(service::create_aggregate(frame.pool, frame.user, EntityTypeId(id), body.name, body.filter_expr));
    return json_response(created, 201);
}

Result<http::Response> get_aggregate_values(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto settings =
        TRY(services::view_settings_service::get_view_settings(frame.pool, frame.user, EntityTypeId(id)));
    auto reducers = TRY(service::parse_column_reducers(settings.column_reducers));
    return json_response(TRY(service::aggregate_values(frame.pool, frame.user, EntityTypeId(id), reducers)));
}

Result<http::Response> update_aggregate(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "aggregate_id"));
    auto body = EXTRACT(json_record<models::UpdateAggregateRequest>(request));
    return json_response(TRY(service::update_aggregate(frame.pool, frame.user, id, body)));
}

Result<http::Response> delete_aggregate(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "aggregate_id"));
    TRY(service::delete_aggregate(frame.pool, frame.user, id));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::aggregates

namespace orvel_backend::routes::view_settings {

namespace service = services::view_settings_service;
using orchestration::handler_frame;

Result<http::Response> get_view_settings(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(service::get_view_settings(frame.pool, frame.user, EntityTypeId(id))));
}

Result<http::Response> update_view_settings(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpsertViewSettingsRequest>(request));
    return json_response(
        TRY(service::upsert_view_settings(frame.pool, frame.user, EntityTypeId(id), body.column_reducers)));
}

}  // namespace orvel_backend::routes::view_settings
