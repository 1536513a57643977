#pragma once

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes {

namespace health {
// GET /health: 200 when the request's database answers, 503 when it does not.
Result<http::Response> health(http::Request& request, const AppState& state);
}  // namespace health

namespace user {
// GET /api/me: the authenticated user and their display name.
Result<http::Response> me(http::Request& request, const AppState& state);
}  // namespace user

namespace connections {
// GET /api/connections: the registered connections and the default.
Result<http::Response> list_connections(http::Request& request, const AppState& state);
}  // namespace connections

}  // namespace orvel_backend::routes
