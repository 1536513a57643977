#pragma once

// Named aggregates over HTTP: listed, created and computed under
// /api/orchestration/entity-types/{id}, changed and deleted under
// /api/orchestration/aggregates/{aggregate_id}. A type or aggregate of
// another user answers 404 "not found".

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::aggregates {

// GET /{id}/aggregates: {"data": [EntityTypeAggregate, ...]}, oldest first.
Result<http::Response> list_aggregates(http::Request& request, const AppState& state);
// POST /{id}/aggregates: 201 with the stored aggregate; 400 for a bad or taken name.
Result<http::Response> create_aggregate(http::Request& request, const AppState& state);
// GET /{id}/aggregate-values: AggregateValues over the reducers of the
// caller's view settings of the type.
Result<http::Response> get_aggregate_values(http::Request& request, const AppState& state);
// PATCH /{aggregate_id}: 200 with the changed aggregate.
Result<http::Response> update_aggregate(http::Request& request, const AppState& state);
// DELETE /{aggregate_id}: 204.
Result<http::Response> delete_aggregate(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::aggregates

namespace orvel_backend::routes::view_settings {

// GET /{id}/view-settings: the stored settings or the unstored default.
Result<http::Response> get_view_settings(http::Request& request, const AppState& state);
// PATCH /{id}/view-settings {"column_reducers": {...}}: the settings as stored.
Result<http::Response> update_view_settings(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::view_settings
