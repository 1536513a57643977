#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::workspace {
// Prompt and file templates, entity groups, relationships and row links
// under /api/orchestration.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::workspace
