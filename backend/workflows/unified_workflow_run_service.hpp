#pragma once

#include <string_view>

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::unified_workflow_run_service {

inline constexpr std::string_view kBackendRestartedMessage = "Backend restarted before run completed";

// Start-up: no task of this process will ever finish a run that an earlier
// process left 'pending' or 'running', so each becomes 'failed', keeping an
// error message and completion time it already has. Logs the outcome and
// never fails: a failed sweep leaves those rows as they were.
void sweep_orphan_runs(const db::Pool& pool);

}  // namespace orvel_backend::services::unified_workflow_run_service
