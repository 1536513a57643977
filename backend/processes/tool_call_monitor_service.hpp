#pragma once

// The workload monitor: the tool calls recorded in a user's agent sessions
// within a time window, turned into call records with their MCP server and
// retry chain, filtered, paged and summed up. Nothing is stored.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "processes/tool_call_records.hpp"

namespace orvel_backend::services::tool_call_monitor_service {

using models::ToolCallRecord;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The most calls one request reads from its window: the newest ones. A
// window with more says so (`truncated`) instead of loading them all.
inline constexpr std::int64_t kWindowCallCap = 10'000;

struct ToolCallFilter {
    std::optional<std::string> server;  // a server slug
    std::optional<std::string> tool;
    std::optional<std::string> status;
    std::optional<std::string> search;
    std::int64_t limit = 100;
    std::int64_t offset = 0;
    UtcTime since;
    UtcTime until;
    bool mcp_only = true;
    std::optional<Uuid> workflow_id;
    std::optional<Uuid> session_id;
};

struct McpServerEntry {
    std::string name;
    std::string slug;
    Uuid mcp_server_id;
};

// One recorded call with its paired result, as read.
struct ToolCallRow {
    Uuid call_step_id;
    Uuid session_id;
    std::optional<std::string> session_title;
    std::optional<std::string> model;
    std::string entry_point;
    std::string tool_name;
    std::optional<std::string> tool_use_id;
    std::int32_t step_order = 0;
    UtcTime created_at;
    std::optional<nlohmann::json> arguments;
    std::optional<std::int32_t> duration_ms;
    bool has_result = false;
    std::optional<bool> is_error;
    std::optional<std::string> result_content;
    std::optional<Uuid> run_id;
    std::optional<Uuid> workflow_id;
    std::optional<std::string> workflow_name;
    std::optional<Uuid> row_id;
};

struct ToolCallWindow {
    std::vector<ToolCallRow> rows;
    bool truncated = false;
};

// The name in lower case, every run of characters other than ASCII letters
// and digits made one "_", none at either end; "mcp" when nothing is left.
// The same slug prefixes an MCP server's native tools.
std::string server_slug(std::string_view name);

Result<std::vector<McpServerEntry>> list_mcp_server_names(const db::Pool& pool, const Uuid& user_id);
// The user's calls of the window (bounds inclusive), at most kWindowCallCap
// of the newest, ordered by session and step.
Result<ToolCallWindow> list_tool_calls(const db::Pool& pool, const Uuid& user_id,
                                       const ToolCallFilter& filter);

// The call records, newest first: status, MCP attribution and retry chains.
std::vector<ToolCallRecord> build_records(std::vector<ToolCallRow> rows,
                                          const std::vector<McpServerEntry>& servers);
std::vector<ToolCallRecord> apply_filters(std::vector<ToolCallRecord> records, const ToolCallFilter& filter);
models::ToolCallList page(std::vector<ToolCallRecord> records, const ToolCallFilter& filter);
models::ToolCallStats compute_stats(const std::vector<ToolCallRecord>& records);

}  // namespace orvel_backend::services::tool_call_monitor_service
