#pragma once

// /api/llm/local-providers: the user's local model servers, the active one
// and the local-mode switch.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::llm_local_providers {

Result<http::Response> list_local_providers(http::Request& request, const AppState& state);
Result<http::Response> create_local_provider(http::Request& request, const AppState& state);
Result<http::Response> get_local_provider(http::Request& request, const AppState& state);
Result<http::Response> update_local_provider(http::Request& request, const AppState& state);
Result<http::Response> delete_local_provider(http::Request& request, const AppState& state);
Result<http::Response> set_active_local_provider(http::Request& request, const AppState& state);
Result<http::Response> set_use_local(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::llm_local_providers
