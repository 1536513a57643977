#pragma once

// The row routes: listing and creating rows under
// /api/orchestration/entity-types/{id}/rows, and reading, changing, deleting
// one row, its change history and a field's confidence under
// /api/orchestration/rows/{id}. Every handler takes its inputs in the same
// order: the request's pool, the caller, the path, then the body.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

// GET /entity-types/{id}/rows: {"data": [EntityRow, ...]}, newest first.
Result<http::Response> list_rows(http::Request& request, const AppState& state);
// POST /entity-types/{id}/rows: 201 with the created EntityRow, source "user".
Result<http::Response> create_row(http::Request& request, const AppState& state);
// GET /rows/{id}: the EntityRow, from whichever storage holds it.
Result<http::Response> get_row(http::Request& request, const AppState& state);
// PATCH /rows/{id}: the changed EntityRow; 409 when `expected_updated_at` is stale.
Result<http::Response> update_row(http::Request& request, const AppState& state);
// DELETE /rows/{id}: 204 with no body.
Result<http::Response> delete_row(http::Request& request, const AppState& state);
// GET /rows/{id}/history: {"data": [entry, ...]}, newest first, at most 100.
Result<http::Response> row_history(http::Request& request, const AppState& state);
// PATCH /rows/{id}/field-confidence: the row after one field's confidence is set.
Result<http::Response> update_field_confidence(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
