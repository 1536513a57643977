#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::llm {
// The LLM settings: provider keys, local model servers, the model registry
// and the agent's shell, command lists and project roots.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::llm
