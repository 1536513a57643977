#pragma once

// The agent's create_entity_type: a new type with its columns, created at
// once when the turn does not require approval.

#include <nlohmann/json.hpp>

#include "agent/tool.hpp"

namespace orvel_backend::entity_tools {

agent::tool::ToolResult execute_create_entity_type(nlohmann::json input,
                                                   const agent::tool::ToolContext& context);

}  // namespace orvel_backend::entity_tools
