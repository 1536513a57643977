#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::search {
// The search over rows and files.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::search
