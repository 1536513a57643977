#pragma once

// The environment a program started for the agent gets: the backend's own,
// minus the installation's secrets. Start-up places the encryption key, the
// service key and provider keys into the backend's environment, and nothing
// the agent runs may read them.

#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::agent {

// Whether a variable of this name must not reach a child process.
bool is_secret_variable(std::string_view name);

// "NAME=value" entries of the current environment without the secret ones.
std::vector<std::string> child_environment();

}  // namespace orvel_backend::agent
