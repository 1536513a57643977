#pragma once

// A conversation's built-in tool list and its MCP servers, changeable at any
// time; a running turn keeps what it started with and the next turn, built
// from the stored row, takes the new lists. Names and servers are checked
// before anything is written.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kEnabledToolsRequired =
    "enabled_tools field is required (use null to clear, [] for no tools)";

// PATCH /api/agent/conversations/{id}/tools: 204. null clears the list (the
// full default set), an array (even empty) sets exactly these tools.
Result<http::Response> update_conversation_tools(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/mcp-servers: 204. Every server must be
// one of the user's enabled servers.
Result<http::Response> update_conversation_mcp_servers(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
