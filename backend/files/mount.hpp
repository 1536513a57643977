#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::files {
// The filesystem routes under /api/filesystem, the tag routes under
// /api/automation (bindings, ignored tags, scan), the folder bindings under
// /api/agent/folder-bindings and the file settings under /api/settings/files.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::files
