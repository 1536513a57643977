#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::agent {
// The agent settings routes (/api/settings/agent-defaults).
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::agent
