// The first migrations: the tables that start-up touches, their built-in rows
// and the constraints that the sweeps and the gate rely on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/migrated_database.hpp"
#include "processes/process_gate.hpp"

namespace {

using orvel_backend::services::process_gate::load_settings;
using StartupSchema = support::MigratedDatabase;

TEST_F(StartupSchema, SeedsTheDefaultLocalUser) {
    EXPECT_EQ(value("SELECT display_name FROM users WHERE user_id = 'a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1'"),
              "Default Dev User");
    // Authentication creates users with the id alone.
    sql("INSERT INTO users (user_id) VALUES (gen_random_uuid())");
}

TEST_F(StartupSchema, GateSettingsHoldOneRowOfDefaults) {
    EXPECT_EQ(value("SELECT count(*) FROM process_gate_settings"), "1");
    auto settings = load_settings(pool());
    ASSERT_TRUE(settings) << settings.error().fmt();
    EXPECT_EQ(settings->concurrency_limit, 1);
    EXPECT_TRUE(settings->priority_enabled);
    EXPECT_EQ(settings->history_ttl_minutes, 30);
    EXPECT_EQ(settings->default_row_concurrency, nlohmann::json::parse(R"({"kind":"sequential"})"));
}

// Statements that the schema must refuse, each with the check violation.
TEST_F(StartupSchema, ChecksRefuseValuesOutsideTheRules) {
    for (const char* statement : {
             "UPDATE process_gate_settings SET concurrency_limit = 0",
             "UPDATE process_gate_settings SET history_ttl_minutes = 0",
             "INSERT INTO process_gate_settings (id) VALUES (2)",
             // 'ingest' was retired as a workload kind.
             "INSERT INTO processes (user_id, kind, label) VALUES (gen_random_uuid(), 'ingest', 'x')",
             "INSERT INTO processes (user_id, kind, status, label) "
             "VALUES (gen_random_uuid(), 'transform', 'sleeping', 'x')",
             "INSERT INTO processes (user_id, kind, label, model_type) "
             "VALUES (gen_random_uuid(), 'transform', 'x', 'vision')",
             "INSERT INTO unified_workflow_runs (workflow_id, user_id, execution_mode, outcome_source) "
             "VALUES (gen_random_uuid(), gen_random_uuid(), 'agent', 'guess')",
             "INSERT INTO workflow_schedules (user_id, name, cron_expression) "
             "VALUES (gen_random_uuid(), 'no target', '* * * * *')",
             "INSERT INTO workflow_schedules (workflow_id, connector_id, user_id, name, cron_expression) "
             "VALUES (gen_random_uuid(), gen_random_uuid(), gen_random_uuid(), 'two targets', '* * * * *')",
             "INSERT INTO workflow_schedules (connector_id, user_id, name, cron_expression, "
             "expected_duration_seconds) VALUES (gen_random_uuid(), gen_random_uuid(), 'n', '* * * * *', 0)",
         }) {
        auto conn = pool().acquire();
        ASSERT_TRUE(conn);
        auto result = (*conn)->execute(statement);
        ASSERT_FALSE(result) << statement;
        ASSERT_NE(result.error().db_error(), nullptr) << statement;
        EXPECT_EQ(result.error().db_error()->sqlstate, "23514") << statement << ": " << result.error().fmt();
    }
}

TEST_F(StartupSchema, NewRowsTakeTheirDefaults) {
    auto process_id = insert_process("queued");
    EXPECT_EQ(value("SELECT concat_ws(',', status, priority, model_type, enqueued_at IS NOT NULL, "
                    "started_at IS NULL) FROM processes WHERE process_id = $1::uuid",
                    process_id),
              "queued,10,llm,t,t");

    auto run_id = value(
        "INSERT INTO unified_workflow_runs (workflow_id, user_id, execution_mode) "
        "VALUES (gen_random_uuid(), gen_random_uuid(), 'agent') RETURNING run_id");
    EXPECT_EQ(
        value("SELECT concat_ws(',', status, cardinality(session_ids), total_rows_created, validators_total, "
              "validators_passed, outcome_source, outcome_failed IS NULL) "
              "FROM unified_workflow_runs WHERE run_id = $1::uuid",
              run_id),
        "pending,0,0,0,0,auto,t");

    auto schedule_id = insert_schedule(std::nullopt);
    EXPECT_EQ(value("SELECT concat_ws(',', timezone, is_active, require_approval, consecutive_failures, "
                    "max_consecutive_failures, input_config::text) "
                    "FROM workflow_schedules WHERE schedule_id = $1::uuid",
                    schedule_id),
              "UTC,t,f,0,5,{}");
}

// Deleting a process or a schedule keeps the runs that pointed at it.
TEST_F(StartupSchema, RunsOutliveTheirProcessAndSchedule) {
    auto process_id = insert_process("done");
    auto schedule_id = insert_schedule(std::nullopt);
    auto run_id = insert_run("completed");
    sql("UPDATE unified_workflow_runs SET process_id = $2::uuid, schedule_id = $3::uuid WHERE run_id = "
        "$1::uuid",
        run_id, process_id, schedule_id);

    sql("DELETE FROM processes WHERE process_id = $1::uuid", process_id);
    sql("DELETE FROM workflow_schedules WHERE schedule_id = $1::uuid", schedule_id);

    EXPECT_EQ(value("SELECT concat_ws(',', status, process_id IS NULL, schedule_id IS NULL) "
                    "FROM unified_workflow_runs WHERE run_id = $1::uuid",
                    run_id),
              "completed,t,t");
}

TEST_F(StartupSchema, RunsReferOnlyToExistingProcessesAndSchedules) {
    for (const char* column : {"process_id", "schedule_id"}) {
        auto conn = pool().acquire();
        ASSERT_TRUE(conn);
        auto result = (*conn)->execute(std::string("INSERT INTO unified_workflow_runs (workflow_id, user_id, "
                                                   "execution_mode, ") +
                                       column +
                                       ") VALUES (gen_random_uuid(), gen_random_uuid(), 'agent', "
                                       "gen_random_uuid())");
        ASSERT_FALSE(result) << column;
        ASSERT_NE(result.error().db_error(), nullptr);
        EXPECT_EQ(result.error().db_error()->sqlstate, "23503") << column;
    }
}

}  // namespace
