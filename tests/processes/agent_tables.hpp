#pragma once

// MCP servers, workflows and recorded agent workflows are not part of this
// schema yet (agent sessions and their steps are). The monitor and the
// database statistics read only these columns of them; the tests create them
// so when missing, and find the real tables once those exist.

#include <string_view>

namespace processes_test {

inline constexpr std::string_view kAgentTables = R"sql(
CREATE TABLE IF NOT EXISTS mcp_servers (
    mcp_server_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS unified_workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS agent_workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT NULL);
)sql";

}  // namespace processes_test
