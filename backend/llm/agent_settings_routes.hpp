#pragma once

// The agent's shell, command lists and project roots under
// /api/settings/llm, and the extraction model settings.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::llm_settings {

Result<http::Response> get_agent_shell(http::Request& request, const AppState& state);
Result<http::Response> put_agent_shell(http::Request& request, const AppState& state);
Result<http::Response> get_command_allowlist(http::Request& request, const AppState& state);
Result<http::Response> put_command_allowlist(http::Request& request, const AppState& state);
Result<http::Response> get_command_denylist(http::Request& request, const AppState& state);
Result<http::Response> put_command_denylist(http::Request& request, const AppState& state);
Result<http::Response> get_project_roots(http::Request& request, const AppState& state);
// Stores the roots canonical and prepares each one's project folder.
Result<http::Response> put_project_roots(http::Request& request, const AppState& state);
Result<http::Response> get_project_configs(http::Request& request, const AppState& state);
Result<http::Response> confirm_project_config(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::llm_settings

namespace orvel_backend::routes::extract {

Result<http::Response> get_extraction_settings(http::Request& request, const AppState& state);
Result<http::Response> patch_extraction_settings(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::extract
