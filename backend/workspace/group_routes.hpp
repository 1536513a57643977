#pragma once

// Entity groups under /api/orchestration/groups: list ({"data": [...]} by
// name), create (201), read, change, delete (204; the group's types stay,
// without a group).

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::orchestration {

http::Router groups_router(const AppState& state);

}  // namespace orvel_backend::routes::orchestration
