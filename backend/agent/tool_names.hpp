#pragma once

#include <string_view>

namespace orvel_backend::agent {

// Whether `name` is one of the agent's built-in tools, local ones included:
// a stored default tool list may name any tool a desktop conversation can get.
bool known_tool_name(std::string_view name);

}  // namespace orvel_backend::agent
