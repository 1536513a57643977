#pragma once

// The agent sessions, their steps, MCP servers, workflows and recorded agent
// workflows are not part of this schema yet. The monitor and the database
// statistics read only these columns of them; the tests create them so when
// missing, and find the real tables once those exist.

#include <string_view>

namespace processes_test {

inline constexpr std::string_view kAgentTables = R"sql(
CREATE TABLE IF NOT EXISTS agent_sessions (
    session_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT NULL,
    entry_point TEXT NOT NULL DEFAULT 'freeform', title TEXT, model TEXT NOT NULL DEFAULT 'test-model',
    input_row_ids UUID[], parent_session_id UUID, created_at TIMESTAMPTZ NOT NULL DEFAULT now());
CREATE TABLE IF NOT EXISTS agent_steps (
    step_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), session_id UUID NOT NULL, step_order INTEGER NOT NULL,
    step_type TEXT NOT NULL, tool_name TEXT, tool_input JSONB, tool_output JSONB, tool_use_id TEXT,
    content TEXT, duration_ms INTEGER, created_at TIMESTAMPTZ NOT NULL DEFAULT now());
CREATE INDEX IF NOT EXISTS idx_agent_steps_session ON agent_steps (session_id, step_order);
CREATE INDEX IF NOT EXISTS idx_agent_steps_tool_use_id ON agent_steps (session_id, tool_use_id)
    WHERE tool_use_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS mcp_servers (
    mcp_server_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS unified_workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS agent_workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(), user_id UUID NOT NULL);
)sql";

}  // namespace processes_test
