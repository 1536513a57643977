#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/migrated_database.hpp"
#include "workflows/schedule_service.hpp"
#include "workflows/unified_workflow_run_service.hpp"
#include "support/log_capture.hpp"

namespace {

using orvel_backend::log::Level;
using orvel_backend::services::schedule_service::release_stale_claims;
using orvel_backend::services::unified_workflow_run_service::sweep_orphan_runs;

constexpr std::string_view kTarget = "orvel_backend::services::schedule_service";

class ScheduleClaims : public support::MigratedDatabase {
protected:
    std::string claim_of(const std::string& schedule_id) {
        return value("SELECT currently_running_run_id FROM workflow_schedules WHERE schedule_id = $1::uuid",
                     schedule_id);
    }
};

TEST_F(ScheduleClaims, ClaimOnARunTheOrphanSweepFailedIsCleared) {
    auto run_id = insert_run("running");
    auto claimed = insert_schedule(run_id);
    auto updated_at =
        value("SELECT updated_at FROM workflow_schedules WHERE schedule_id = $1::uuid", claimed);
    support::LogCapture capture;

    sweep_orphan_runs(pool());
    release_stale_claims(pool());

    EXPECT_EQ(claim_of(claimed), "");
    // Start-up's release leaves updated_at alone: it dates claims, not edits.
    EXPECT_EQ(value("SELECT updated_at FROM workflow_schedules WHERE schedule_id = $1::uuid", claimed),
              updated_at);
    EXPECT_TRUE(capture.contains(Level::Info, kTarget,
                                 "[scheduler] Cleared 1 stale currently_running_run_id flag(s) on startup"))
        << capture.dump();
}

TEST_F(ScheduleClaims, OnlyClaimsWithoutALiveRunAreCleared) {
    auto live_run = insert_run("running");
    auto pending_run = insert_run("pending");
    auto finished_run = insert_run("completed");
    auto on_live = insert_schedule(live_run);
    auto on_pending = insert_schedule(pending_run);
    auto on_finished = insert_schedule(finished_run);
    // A claim token that names no run at all.
    auto on_nothing = insert_schedule(value("SELECT gen_random_uuid()"));
    auto idle = insert_schedule(std::nullopt);
    support::LogCapture capture;

    release_stale_claims(pool());

    EXPECT_EQ(claim_of(on_live), live_run);
    EXPECT_EQ(claim_of(on_pending), pending_run);
    EXPECT_EQ(claim_of(on_finished), "");
    EXPECT_EQ(claim_of(on_nothing), "");
    EXPECT_EQ(claim_of(idle), "");
    EXPECT_TRUE(capture.contains(Level::Info, kTarget,
                                 "[scheduler] Cleared 2 stale currently_running_run_id flag(s) on startup"))
        << capture.dump();
}

TEST_F(ScheduleClaims, NothingToClearLogsNothing) {
    insert_schedule(insert_run("running"));
    insert_schedule(std::nullopt);
    support::LogCapture capture;

    release_stale_claims(pool());

    EXPECT_TRUE(capture.events().empty()) << capture.dump();
}

TEST_F(ScheduleClaims, FailureIsAWarningOfTheDesktop) {
    sql("DROP TABLE workflow_schedules CASCADE");
    support::LogCapture capture;

    release_stale_claims(pool());

    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "orvel_desktop");
    EXPECT_TRUE(events[0].message.starts_with("[scheduler] startup sweep failed: ")) << capture.dump();
    EXPECT_NE(events[0].message.find("workflow_schedules"), std::string::npos) << capture.dump();
}

}  // namespace
