#pragma once

// GET, PATCH and DELETE /api/settings/llm: the user's provider keys (as
// hints), the active cloud provider, the pinned cloud model and the default
// next-turn message count. All three answer with the settings as they are
// after the request.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::llm_settings {

// Every statement runs on the main pool, whatever connection the request chose.
Result<http::Response> get_llm_settings(http::Request& request, const AppState& state);
Result<http::Response> patch_llm_settings(http::Request& request, const AppState& state);
Result<http::Response> delete_provider_key(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::llm_settings
