#pragma once

// The entity-type routes under /api/orchestration/entity-types: the list with
// row counts, creation, and one type. Every handler takes its inputs in the
// same order: the request's pool, the caller, the path, then the body.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

// GET /: {"data": [EntityType with row_count, ...]}, by name.
Result<http::Response> list_entity_types(http::Request& request, const AppState& state);
// POST /: 201 with the created EntityType (its native table made).
Result<http::Response> create_entity_type(http::Request& request, const AppState& state);
// GET /{id}: the EntityType, row_count 0; 404 "not found" also for another user's.
Result<http::Response> get_entity_type(http::Request& request, const AppState& state);

// PATCH /{id}: 200 with the updated EntityType; then the type's field-made
// relationships and the running numbers of its rows follow the stored fields.
Result<http::Response> update_entity_type(http::Request& request, const AppState& state);
// DELETE /{id}: 204; the type, what cascades from it and its native table go.
Result<http::Response> delete_entity_type(http::Request& request, const AppState& state);
// POST /bulk-delete {"ids": [...]}: {"deleted": n}, only the caller's types.
Result<http::Response> bulk_delete_entity_types(http::Request& request, const AppState& state);

// The advisory edit lock of a type: GET {"locked", "lock"}; POST 201 taken or
// 200 renewed, 409 while another holds it; DELETE 204, or 404 when the caller
// has no lock to release (an admin releases anybody's).
Result<http::Response> get_lock(http::Request& request, const AppState& state);
Result<http::Response> acquire_lock(http::Request& request, const AppState& state);
Result<http::Response> release_lock(http::Request& request, const AppState& state);

// POST /{id}/backfill-defaults: {"rows_updated": n}, the default-column values
// and running numbers that the type's rows lacked.
Result<http::Response> backfill_defaults(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
