#pragma once

// /api/settings/models: the user's model registry and its import.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::model_registry {

Result<http::Response> list_models(http::Request& request, const AppState& state);
Result<http::Response> upsert_model(http::Request& request, const AppState& state);
Result<http::Response> import_models(http::Request& request, const AppState& state);
Result<http::Response> delete_model(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::model_registry
