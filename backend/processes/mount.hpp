#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::processes {
// The process gate's routes (/api/processes), the workload monitor
// (/api/monitor) and the database statistics (/api/settings/database-stats).
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::processes
