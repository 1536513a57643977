#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/migrated_database.hpp"
#include "workflows/unified_workflow_run_service.hpp"
#include "support/log_capture.hpp"

namespace {

using orvel_backend::log::Level;
using orvel_backend::services::unified_workflow_run_service::sweep_orphan_runs;
using OrphanRunSweep = support::MigratedDatabase;

constexpr std::string_view kTarget = "orvel_backend::workflow_runs";
constexpr std::string_view kSweptLine = "marked orphan workflow runs as failed at startup";

TEST_F(OrphanRunSweep, FailsOpenRunsKeepingWhatTheyAlreadyRecorded) {
    auto with_error = insert_run("running", "model quota exceeded", "2026-01-02 03:04:05+00");
    auto bare_running = insert_run("running");
    auto bare_pending = insert_run("pending");
    auto completed = insert_run("completed");
    auto cancelled = insert_run("cancelled", std::nullopt, "2026-01-02 03:04:05+00");

    sweep_orphan_runs(pool());

    auto state = [&](const std::string& run_id) {
        return value(
            "SELECT concat_ws('|', status, coalesce(error_message, '-'), "
            "CASE WHEN completed_at IS NULL THEN '-' "
            "WHEN completed_at = '2026-01-02 03:04:05+00' THEN 'kept' "
            "WHEN completed_at > now() - interval '1 hour' THEN 'now' ELSE 'other' END) "
            "FROM unified_workflow_runs WHERE run_id = $1::uuid",
            run_id);
    };
    EXPECT_EQ(state(with_error), "failed|model quota exceeded|kept");
    EXPECT_EQ(state(bare_running), "failed|Backend restarted before run completed|now");
    EXPECT_EQ(state(bare_pending), "failed|Backend restarted before run completed|now");
    EXPECT_EQ(state(completed), "completed|-|-");
    EXPECT_EQ(state(cancelled), "cancelled|-|kept");
}

TEST_F(OrphanRunSweep, NothingToSweepIsInfoOnly) {
    insert_run("completed");
    support::LogCapture capture;

    sweep_orphan_runs(pool());

    EXPECT_TRUE(capture.contains(Level::Info, kTarget, "no orphan workflow runs to sweep")) << capture.dump();
    EXPECT_EQ(capture.count(Level::Warn, kSweptLine), 0) << capture.dump();
}

TEST_F(OrphanRunSweep, OneWarningCountsEverySweptRun) {
    insert_run("running");
    insert_run("running");
    insert_run("pending");
    insert_run("failed");
    support::LogCapture capture;

    sweep_orphan_runs(pool());

    std::vector<orvel_backend::log::Event> warnings;
    for (const auto& event : capture.events())
        if (event.level == Level::Warn) warnings.push_back(event);
    ASSERT_EQ(warnings.size(), 1u) << capture.dump();
    EXPECT_EQ(warnings[0].target, kTarget);
    EXPECT_EQ(warnings[0].message, kSweptLine);
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].name, "orphaned_runs");
    EXPECT_EQ(warnings[0].fields[0].value, "3");
    EXPECT_EQ(capture.count(Level::Info, "no orphan workflow runs to sweep"), 0);
}

TEST_F(OrphanRunSweep, FailureIsLoggedAndSwallowed) {
    sql("DROP TABLE unified_workflow_runs CASCADE");
    support::LogCapture capture;

    sweep_orphan_runs(pool());

    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    EXPECT_EQ(events[0].level, Level::Error);
    EXPECT_EQ(events[0].target, kTarget);
    EXPECT_EQ(events[0].message, "orphan-run sweep failed; phantom 'running' rows may persist");
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, "error");
    EXPECT_NE(events[0].fields[0].value.find("unified_workflow_runs"), std::string::npos) << capture.dump();
}

}  // namespace
