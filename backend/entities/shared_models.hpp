#pragma once

// Records and enumerations that several subsystems share: the registered MCP
// server, the summary of one context snapshot, and small request bodies.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of mcp_servers: a user's registration of an outside MCP server.
struct McpServer {
    Uuid mcp_server_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::string transport;               // "stdio", "sse" or "http"
    std::optional<std::string> url;      // for "sse" and "http"
    std::optional<std::string> command;  // for "stdio"
    nlohmann::json args;                 // an array of strings
    nlohmann::json env;                  // name to value
    nlohmann::json headers;              // header name to value
    bool enabled = true;
    UtcTime created_at;
    UtcTime updated_at;
};
MORVEX_RECORD(McpServer);

namespace mcp_server {
// The transport of a server registered without one; also the column default.
std::string default_transport();
}  // namespace mcp_server

// POST /api/mcp-servers: only the default of `transport` is fixed here; the
// MCP client subsystem owns the rest of the body.
struct CreateMcpServerRequest {
    std::string transport = mcp_server::default_transport();
};

// One row of agent_iteration_snapshots without its three large payload columns.
struct ContextSnapshotSummary {
    Uuid snapshot_id;
    Uuid session_id;
    Uuid turn_id;
    std::int32_t iteration = 0;  // 1-based within the turn
    UtcTime captured_at;
    std::string model;
    std::optional<std::int32_t> cache_checkpoint_index;
    std::optional<std::int32_t> within_turn_cache_index;
    std::int32_t est_system_tokens = 0;
    std::int32_t est_tools_tokens = 0;
    std::int32_t est_messages_tokens = 0;
    std::int32_t est_total_tokens = 0;
    std::int32_t collapsed_blocks = 0;
    std::int32_t collapsed_chars = 0;
    // Usage after the call; none until the call has finished.
    std::optional<std::int32_t> actual_input_tokens;
    std::optional<std::int32_t> actual_output_tokens;
    std::optional<std::int32_t> actual_cache_creation_tokens;
    std::optional<std::int32_t> actual_cache_read_tokens;
    std::optional<std::string> stop_reason;
    std::optional<UtcTime> completed_at;
    std::int16_t capture_version = 0;
    nlohmann::json tools_digest;
};
MORVEX_RECORD(ContextSnapshotSummary);

// PUT /api/llm/local-providers/active: null and absence both clear the choice.
struct SetActiveLocalProviderRequest {
    std::optional<Uuid> id;
};
MORVEX_RECORD(SetActiveLocalProviderRequest);

// The access of a conversation to one entity type, as reported by the
// conversation controls: neither list, the readable list, the writable list, or both.
enum class ScopeMode { None, Read, Write, ReadWrite };
MORVEX_ENUM(ScopeMode);

// How the stored values of a field are converted when the field is migrated.
enum class FieldTransform {
    AsIs,
    ToString,
    ToNumber,
    Clear,
    NumberToDurationHours,
    NumberToDurationMinutes,
    Multiply,
    Divide,
    Template,
};
MORVEX_ENUM(FieldTransform);

// POST /api/orchestration/entity-types/{id}/migrate-field.
struct MigrateFieldRequest {
    std::string field_name;
    FieldTransform transform = FieldTransform::AsIs;
    std::optional<nlohmann::json> transform_param;
};
MORVEX_RECORD(MigrateFieldRequest);

}  // namespace orvel_backend::models
