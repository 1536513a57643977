#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::conversations {
// The routes that steer a conversation: stop, interjections, next-turn
// context and summaries, checklist edits, side tasks, tools, MCP servers and
// path scope.
void mount_control_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::conversations
