#pragma once

// Blueprints under /api/orchestration/blueprints: list ({"data": [...]},
// system ones first), create (201), export chosen entity types (201), read,
// change, delete (204) and apply; and the export of a group's entity types,
// POST /api/orchestration/groups/{id}/export-blueprint (201).

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::orchestration {

http::Router blueprints_router(const AppState& state);
// Beside the group routes, under the same prefix.
http::Router group_blueprint_router(const AppState& state);

}  // namespace orvel_backend::routes::orchestration
