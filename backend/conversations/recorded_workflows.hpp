#pragma once

// Recorded workflows: the stored agent_workflows rows of a user (list, read,
// edit, archive, promotion into a chain), the instruction text a run gives
// the agent, and the lookup of one recorded tool call in a conversation.
// Every statement filters by the user, so another user's workflow reads
// exactly like a missing one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_session_records.hpp"
#include "conversations/recorded_workflow_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::agent_workflow_service {

using models::AgentWorkflow;

// The user's active workflows, most recently updated first.
Result<std::vector<AgentWorkflow>> list_active_workflows(const db::Pool& pool, UserId user);
// Whatever its status; none when missing or another user's.
Result<std::optional<AgentWorkflow>> get_agent_workflow(const db::Pool& pool, const Uuid& workflow_id,
                                                        UserId user);
// Each given member replaces the stored one; none when no row matched.
Result<std::optional<AgentWorkflow>> update_agent_workflow(const db::Pool& pool, const Uuid& workflow_id,
                                                           UserId user,
                                                           const models::UpdateWorkflowRequest& change);
// Archives; matching no row is not an error.
Result<void> archive_agent_workflow(const db::Pool& pool, const Uuid& workflow_id, UserId user);
// A new chain named after the workflow, without steps; none when missing.
Result<std::optional<models::PromotedWorkflow>> promote_agent_workflow(const db::Pool& pool,
                                                                       const Uuid& workflow_id, UserId user);

}  // namespace orvel_backend::services::agent_workflow_service

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kSpecificRowNote =
    "\n\n**IMPORTANT:** You are running this workflow on a SPECIFIC row provided in the 'Focused Data' "
    "section "
    "above. Use that row's data directly — do NOT query the entire entity type. The data you need is already "
    "in "
    "your context.\n";

// The playbook text a run appends to the system prompt. Malformed steps
// are skipped; it cannot fail.
std::string build_workflow_replay_prompt(const models::AgentWorkflow& workflow);

// The first tool_use block with exactly this id, walking the messages and
// their blocks in order: its tool name and its input as recorded.
std::optional<std::pair<std::string, nlohmann::json>> replay_step_input(
    const std::vector<models::AgentMessage>& messages, std::string_view tool_use_id);

// How a run's user message names a row: the first of `name`, `title`,
// `description` present in its data when that is a text (at most 60 bytes,
// else cut at a character boundary and followed by "..."), else the first 8
// characters of the id.
std::string workflow_row_label(const std::optional<nlohmann::json>& row_data, const Uuid& row_id);

}  // namespace orvel_backend::routes::agent
