#pragma once

// POST /api/orchestration/entity-types/{id}/migrate-field: one field's stored
// values rewritten by a transform across the type's rows.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

// Body MigrateFieldRequest; 200 {"rows_updated", "errors", "entity_type"}.
// 404 "not found" for another user's type; 400 for a field the type lacks.
Result<http::Response> migrate_field(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
