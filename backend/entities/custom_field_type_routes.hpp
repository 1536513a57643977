#pragma once

// The custom field type routes under /api/orchestration/custom-field-types.
// Every handler takes its inputs in the same order: the request's pool, the
// caller, the path, then the body. Another user's type answers 404 like a
// missing one; system types are read-only.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

// GET /: {"data": [CustomFieldType, ...]}, system types first, then by name.
Result<http::Response> list_custom_field_types(http::Request& request, const AppState& state);
// POST /: 201 with the created CustomFieldType; 409 for a name the caller already uses.
Result<http::Response> create_custom_field_type(http::Request& request, const AppState& state);
// GET /{id}: the caller's own or a system CustomFieldType.
Result<http::Response> get_custom_field_type(http::Request& request, const AppState& state);
// PATCH /{id}: the changed CustomFieldType; 400 for a system type.
Result<http::Response> update_custom_field_type(http::Request& request, const AppState& state);
// DELETE /{id}: 204 with no body; 400 for a system type.
Result<http::Response> delete_custom_field_type(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
