#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::conversations {
// The agent conversation routes under /api/agent.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::conversations
