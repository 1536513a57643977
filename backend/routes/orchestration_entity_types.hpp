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

}  // namespace orvel_backend::routes::orchestration
