#pragma once

// GET and PUT /api/settings/agent-defaults: the user's agent defaults, the
// folders granted for reading and writing, and the loop-limit profiles.
// Always on the main pool: these are the local user's settings, whatever
// connection the request names.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kNothingToUpdateMessage =
    "supply at least one of default_enabled_tools, default_preset_id, default_persona_id, default_fs_roots, "
    "or "
    "loop_limits (use null to clear)";

Result<http::Response> get_agent_defaults(http::Request& request, const AppState& state);

// Every value is checked before anything is written (tool names, folders
// made canonical, loop limits laid over the stored rows), then all writes go
// in one transaction, so a refused or failed request changes nothing.
Result<http::Response> put_agent_defaults(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
