#pragma once

// How a command line the agent gives is run: through the user's configured
// shell, else $SHELL, else bash with the user's profile sourced first, so
// that the tools of the user's own terminal are found.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::agent {

// The argument vector (program first) that runs the command line. Never fails.
std::vector<std::string> resolve_shell(std::string_view command_line,
                                       const std::optional<std::string>& configured_shell);

}  // namespace orvel_backend::agent
