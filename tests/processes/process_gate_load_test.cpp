#include <fmt/format.h>
#include <gtest/gtest.h>

#include "processes/process_gate.hpp"
#include "support/migrated_database.hpp"

namespace {

using orvel_backend::error::ErrorKind;
using orvel_backend::services::process_gate::kLoadFailure;
using orvel_backend::services::process_gate::load;
using ProcessGateLoad = support::MigratedDatabase;

TEST_F(ProcessGateLoad, AdmitsTheConfiguredLimitButNeverFewerThanOne) {
    // Values below 1 can only appear once the check is gone.
    sql("ALTER TABLE process_gate_settings DROP CONSTRAINT process_gate_settings_concurrency_limit_check");
    struct Case {
        int limit;
        int admissions;
    };
    for (auto [limit, admissions] : std::initializer_list<Case>{{1, 1}, {2, 2}, {4, 4}, {0, 1}, {-3, 1}}) {
        sql("UPDATE process_gate_settings SET concurrency_limit = $1", limit);
        auto gate = load(pool());
        ASSERT_TRUE(gate) << gate.error().fmt();
        EXPECT_EQ((*gate)->admissions(), admissions) << "concurrency_limit " << limit;
    }
}

// Nothing waits for a queued, running, stopping or delegating row after a
// restart; left as it was, a queued one would hold up the queue for good.
TEST_F(ProcessGateLoad, FailsEveryWorkloadThatNothingWaitsForAnyMore) {
    const std::string long_ago = "2026-01-02 03:04:05+00";
    auto running = insert_process("running");
    auto stopping = insert_process("stopping");
    auto queued = insert_process("queued");
    auto paused = insert_process("paused");
    auto delegating = insert_process("delegating");
    auto done = insert_process("done", long_ago);
    auto failed = insert_process("failed", long_ago);

    ASSERT_TRUE(load(pool()));

    auto state = [&](const std::string& process_id) {
        return value(
            "SELECT concat_ws('|', status, coalesce(error, '-'), "
            "CASE WHEN stopped_at IS NULL THEN '-' WHEN stopped_at = $2::timestamptz THEN 'kept' "
            "WHEN stopped_at > now() - interval '1 hour' THEN 'now' ELSE 'other' END) "
            "FROM processes WHERE process_id = $1::uuid",
            process_id, long_ago);
    };
    EXPECT_EQ(state(running), "failed|Interrupted by server restart|now");
    EXPECT_EQ(state(stopping), "failed|Interrupted by server restart|now");
    EXPECT_EQ(state(queued), "failed|Interrupted by server restart|now");
    EXPECT_EQ(state(delegating), "failed|Interrupted by server restart|now");
    EXPECT_EQ(state(paused), "paused|-|-");
    EXPECT_EQ(state(done), "done|-|kept");
    EXPECT_EQ(state(failed), "failed|-|kept");
}

// Whatever breaks the load, start-up gets one error that points at the schema.
TEST(ProcessGateLoadFailure, NamesTheMigrationAndTheCause) {
    struct Case {
        const char* breakage;
        const char* cause;
    };
    for (auto [breakage, cause] : std::initializer_list<Case>{
             {"DELETE FROM process_gate_settings", "no rows"},
             {"ALTER TABLE process_gate_settings DROP COLUMN history_ttl_minutes", "history_ttl_minutes"},
             {"DROP TABLE processes CASCADE", "processes"},
         }) {
        auto pool = support::migrated_database("gate_failure");
        ASSERT_TRUE(pool.has_value());
        {
            auto conn = pool->acquire();
            ASSERT_TRUE(conn);
            ASSERT_TRUE((*conn)->execute(breakage)) << breakage;
        }

        auto gate = load(*pool);

        ASSERT_FALSE(gate) << breakage;
        EXPECT_EQ(gate.error().kind(), ErrorKind::Internal);
        const auto& text = gate.error().message();
        EXPECT_TRUE(text.starts_with(fmt::format("{}: ", kLoadFailure))) << text;
        EXPECT_NE(text.find(cause), std::string::npos) << breakage << " gave: " << text;
    }
}

}  // namespace
