#pragma once

// The workload monitor's answers: every recorded tool call of the user's
// agent sessions with its outcome and retry chain, and their statistics.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

struct ToolCallRecord {
    Uuid call_step_id;
    Uuid session_id;
    std::optional<std::string> session_title;
    std::optional<std::string> model;
    std::string entry_point;
    std::string tool_name;
    std::string tool_kind;  // "mcp" or "builtin"
    std::optional<Uuid> mcp_server_id;
    std::optional<std::string> mcp_server_name;
    std::optional<std::string> mcp_tool;
    std::optional<Uuid> run_id;
    std::optional<Uuid> workflow_id;
    std::optional<std::string> workflow_name;
    std::optional<Uuid> row_id;
    std::chrono::sys_time<std::chrono::microseconds> created_at;
    std::optional<std::int32_t> duration_ms;
    std::string status;  // "success", "error", "pending" or "pending_approval"
    std::int32_t attempt_number = 1;
    Uuid chain_root_id;
    bool is_retry = false;
    std::optional<nlohmann::json> arguments;
    std::optional<std::string> result_content;
    std::optional<std::string> tool_use_id;
};
MORVEX_RECORD(ToolCallRecord);

// `truncated`: the window held more calls than the monitor reads; only the
// newest were counted.
struct ToolCallList {
    std::int64_t total = 0;
    std::vector<ToolCallRecord> calls;
    bool truncated = false;
};
MORVEX_RECORD(ToolCallList);

struct ToolCallBreakdown {
    std::string key;
    std::string label;
    std::int64_t calls = 0;
    std::int64_t error_count = 0;
    double error_rate = 0;
    std::int64_t p95_latency_ms = 0;
};
MORVEX_RECORD(ToolCallBreakdown);

struct ToolCallStats {
    std::int64_t total_calls = 0;
    std::int64_t mcp_calls = 0;
    std::int64_t error_count = 0;
    double error_rate = 0;
    std::int64_t p50_latency_ms = 0;
    std::int64_t p95_latency_ms = 0;
    std::int64_t chains_total = 0;
    std::int64_t chains_with_retries = 0;
    std::int64_t recovered_chains = 0;
    std::int64_t hard_failed_chains = 0;
    double retry_rate = 0;
    std::vector<ToolCallBreakdown> by_server;
    std::vector<ToolCallBreakdown> by_tool;
    std::vector<ToolCallBreakdown> by_workflow;
    bool truncated = false;
};
MORVEX_RECORD(ToolCallStats);

}  // namespace orvel_backend::models
