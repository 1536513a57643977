#include "workflows/unified_workflow_run_service.hpp"

#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::unified_workflow_run_service {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::workflow_runs";

Result<std::int64_t> fail_open_runs(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    auto result = TRY(conn->execute(
        "UPDATE unified_workflow_runs SET status = 'failed', "
        "error_message = COALESCE(error_message, $1), completed_at = COALESCE(completed_at, now()) "
        "WHERE status IN ('pending', 'running')",
        kBackendRestartedMessage));
    return result.affected();
}

}  // namespace

void sweep_orphan_runs(const db::Pool& pool) {
    auto swept = fail_open_runs(pool);
    if (!swept) {
        log::emit(log::Level::Error, kLogTarget,
                  "orphan-run sweep failed; phantom 'running' rows may persist",
                  {log::field("error", swept.error().message())});
    } else if (*swept > 0) {
        log::emit(log::Level::Warn, kLogTarget, "marked orphan workflow runs as failed at startup",
                  {log::field("orphaned_runs", static_cast<long long>(*swept))});
    } else {
        log::info(kLogTarget, "no orphan workflow runs to sweep");
    }
}

}  // namespace orvel_backend::services::unified_workflow_run_service
