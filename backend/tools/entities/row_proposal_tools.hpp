#pragma once

// The agent's row writers, create_row and update_row. Both coerce and check
// the model's values against the type's fields; then, when the turn requires
// approval, they queue the write as a pending entity change for the user,
// and otherwise they write the row at once through the same row services as
// the HTTP routes.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/tool.hpp"
#include "core/uuid.hpp"
#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {

namespace tool = agent::tool;

tool::ToolResult execute_create_row(nlohmann::json input, const tool::ToolContext& context);
tool::ToolResult execute_update_row(nlohmann::json input, const tool::ToolContext& context);

// Whether the session may write rows of the type: a designated write list
// decides alone (a readable type is not thereby writable); without one the
// read list does; with neither every type of the user passes.
std::expected<void, tool::ToolError> check_write_target(const EntityScope& scope, const Uuid& entity_type_id);

// The violation lines of the workflow's row-write guardrail for the coerced
// data of one update, in rule order; empty when the update may go ahead.
std::vector<std::string> check_row_write_constraints(const tool::ToolContext& context,
                                                     const Uuid& entity_type_id, const nlohmann::json& data);

// "[id, id]": ids lower-case hyphenated, as the scope messages list them.
std::string id_list_text(const std::vector<Uuid>& ids);

}  // namespace orvel_backend::entity_tools
