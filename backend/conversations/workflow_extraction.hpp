#pragma once

// Turning a conversation in which the agent did a job well into the steps of
// a reusable agent workflow: its tool calls and user prompts, in order, with
// the concrete values of the row the conversation was opened on (and local
// file locations) replaced by placeholders that each run fills from its own
// input row. Storing the workflow belongs to the workflow area.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_session_records.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::routes::agent {

// One step of the extracted workflow: a "tool_call" (tool name and, when the
// recorded input was an object, the rewritten input) or a "user_prompt".
struct ExtractedWorkflowStep {
    std::int32_t step_order = 0;
    std::string step_type;
    std::optional<Uuid> template_id = std::nullopt;
    std::optional<std::string> tool_name = std::nullopt;
    std::optional<nlohmann::json> tool_input = std::nullopt;
    std::optional<std::string> content = std::nullopt;
    bool operator==(const ExtractedWorkflowStep&) const = default;
};

// Pure: reads nothing but its arguments. `row_data` counts only when it is
// a JSON object of field values.
std::vector<ExtractedWorkflowStep> extract_workflow_steps(const std::vector<models::AgentStep>& steps,
                                                          const std::optional<Uuid>& row_id,
                                                          const std::optional<Uuid>& entity_type_id,
                                                          const std::optional<nlohmann::json>& row_data);

// Whether a tool argument names a local file ("/x...", "~/..."): such values
// become "${input_row.from_context}".
bool looks_like_local_path(std::string_view value);

}  // namespace orvel_backend::routes::agent
