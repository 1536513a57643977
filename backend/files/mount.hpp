#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::files {
// The filesystem routes under /api/filesystem.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::files
