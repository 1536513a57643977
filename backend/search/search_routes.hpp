#pragma once

// POST /api/search (the unified search) and its older twin
// GET /api/orchestration/search (rows only, a narrower answer).

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::search {
Result<http::Response> search(http::Request& request, const AppState& state);
}  // namespace orvel_backend::routes::search

namespace orvel_backend::routes::orchestration {
// Deprecated: logs a warning under the target "deprecated_route" on every call.
Result<http::Response> search(http::Request& request, const AppState& state);
}  // namespace orvel_backend::routes::orchestration
