#pragma once

// The agent's request_scope_extension: the model asks the user to widen the
// session's entity-type scope after a tool refused a type as out of scope.

#include <nlohmann/json.hpp>

#include "agent/tool.hpp"

namespace orvel_backend::entity_tools {

agent::tool::ToolResult execute_request_scope_extension(nlohmann::json input,
                                                        const agent::tool::ToolContext& context);

}  // namespace orvel_backend::entity_tools
