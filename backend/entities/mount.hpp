#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::entities {
// Entity types, their rows and the custom field types under /api/orchestration.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::entities
