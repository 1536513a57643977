#pragma once

// The agent's read-only walk over relationships: list_relationships shows
// how a type connects to others, get_linked_rows follows one relationship
// from a source row to its linked target rows.

#include <nlohmann/json.hpp>

#include "agent/tool.hpp"

namespace orvel_backend::entity_tools {

agent::tool::ToolResult execute_list_relationships(nlohmann::json input,
                                                   const agent::tool::ToolContext& context);
agent::tool::ToolResult execute_get_linked_rows(nlohmann::json input,
                                                const agent::tool::ToolContext& context);

}  // namespace orvel_backend::entity_tools
