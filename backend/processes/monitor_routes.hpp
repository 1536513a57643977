#pragma once

// /api/monitor: the tool calls of the user's agent sessions and their
// statistics.

#include <expected>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/extract.hpp"
#include "http/message.hpp"
#include "processes/tool_call_monitor_service.hpp"

namespace orvel_backend::routes::monitor {

// The query string as a filter: a window of `hours` (at least 1, 7 days when
// absent) before `until` (now when absent) unless `since` is given; MCP calls
// only unless mcp_only=false; empty texts count as absent. A value that does
// not read, or a key given twice, is refused with the plain-text 400.
http::Extract<services::tool_call_monitor_service::ToolCallFilter> build_filter(
    const http::QueryParams& query, services::tool_call_monitor_service::UtcTime now);

Result<http::Response> list_tool_calls(http::Request& request, const AppState& state);
Result<http::Response> tool_call_stats(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::monitor
