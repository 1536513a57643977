#include "workflows/schedule_service.hpp"

#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::schedule_service {
namespace {

Result<std::int64_t> clear_claims_without_live_run(const db::Pool& pool) {
    auto conn = TRY(pool.acquire());
    auto result = TRY(
        conn->execute("UPDATE workflow_schedules SET currently_running_run_id = NULL "
                      "WHERE currently_running_run_id IS NOT NULL AND currently_running_run_id NOT IN ( "
                      "SELECT run_id FROM unified_workflow_runs WHERE status IN ('pending', 'running') )"));
    return result.affected();
}

}  // namespace

void release_stale_claims(const db::Pool& pool) {
    auto cleared = clear_claims_without_live_run(pool);
    if (!cleared) {
        log::warn("orvel_desktop", "[scheduler] startup sweep failed: {}", cleared.error().message());
    } else if (*cleared > 0) {
        log::info("orvel_backend::services::schedule_service",
                  "[scheduler] Cleared {} stale currently_running_run_id flag(s) on startup", *cleared);
    }
}

}  // namespace orvel_backend::services::schedule_service
