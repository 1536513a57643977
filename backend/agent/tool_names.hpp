#pragma once

#include <string_view>

namespace orvel_backend::agent {

// Whether `name` is a tool the agent has built in. The tool registry does
// not exist yet, so no name is known and every stored default tool list must
// be empty; once the registry lands, this asks it.
bool known_tool_name(std::string_view name);

}  // namespace orvel_backend::agent
