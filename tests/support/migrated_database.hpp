#pragma once

// A fresh database per test with every embedded migration applied, copied
// from one template migrated per test binary, and small helpers for seeding
// and reading rows of the start-up tables.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"  // quote_ident
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "support/test_cluster.hpp"

namespace support {

// The database that every migrated test database is copied from, migrated
// once per test binary: copying takes a fraction of the time that applying
// every migration does. Its name, or why it could not be made.
inline const orvel_backend::Result<std::string>& migrated_template() {
    using namespace orvel_backend;
    static const Result<std::string> made = []() -> Result<std::string> {
        auto name = fresh_database("migrated_template");
        {
            auto pool = TRY(db::Pool::connect(database_url(name)));
            auto migrations = TRY(db::parse_migrations(db::embedded_migration_files()));
            TRY(db::run_migrations(pool, migrations));
        }  // the pool's sessions end here: PostgreSQL copies a database only when nobody is connected to it
        // Refusing connections keeps the template as migrated for the whole run.
        TRY(run_sql(admin_url(), "ALTER DATABASE " + db::quote_ident(name) + " WITH ALLOW_CONNECTIONS false"));
        return name;
    }();
    return made;
}

// Opens a new database with the embedded migrations applied; nullopt after a
// reported failure. Each call gives a database of its own, so that a test sees
// no row another test left behind.
inline std::optional<orvel_backend::db::Pool> migrated_database(std::string_view prefix) {
    using namespace orvel_backend;
    const auto& template_name = migrated_template();
    if (!template_name) {
        ADD_FAILURE() << "migrate the template database: " << template_name.error().fmt();
        return std::nullopt;
    }
    auto pool = db::Pool::connect(fresh_database_url(prefix, *template_name));
    if (!pool) {
        ADD_FAILURE() << "connect: " << pool.error().fmt();
        return std::nullopt;
    }
    return std::move(*pool);
}

class MigratedDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = migrated_database("startup");
        ASSERT_TRUE(pool_.has_value());
    }

    const orvel_backend::db::Pool& pool() const { return *pool_; }

    // Runs one statement; a failure is reported and gives an empty result.
    template <class... Args>
    orvel_backend::db::QueryResult sql(std::string_view statement, const Args&... args) {
        auto conn = pool_->acquire();
        if (!conn) {
            ADD_FAILURE() << "acquire: " << conn.error().fmt();
            return {};
        }
        auto result = (*conn)->execute(statement, args...);
        if (!result) {
            ADD_FAILURE() << statement << ": " << result.error().fmt();
            return {};
        }
        return *result;
    }

    // The first column of the single row of a query, as text ("" when NULL).
    template <class... Args>
    std::string value(std::string_view statement, const Args&... args) {
        auto result = sql(statement, args...);
        if (result.size() != 1) {
            ADD_FAILURE() << statement << ": expected one row, got " << result.size();
            return {};
        }
        auto row = result.row(0);
        if (row.is_null(0)) return {};
        auto text = row.text(0);
        return text ? *text : std::string();
    }

    // A new user of this database, with no data of its own.
    orvel_backend::Uuid new_user() {
        auto id = value("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
        return orvel_backend::Uuid::parse(id).value();
    }

    // Waits (up to a minute) until `count` sessions of this database wait on
    // a lock. The asking is done on a thread of its own: the caller usually
    // holds, in a connection of this pool, the very lock the others wait for.
    void wait_for_lock_waiters(int count) {
        std::async(std::launch::async, [&] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (value("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                         "AND wait_event_type = 'Lock'") != std::to_string(count) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }).get();
    }

    // The seeded runs and schedules point at workflows and connectors that do
    // not exist: their tables, and the references to them, are not part of
    // these migrations. The helpers below must create the target first once
    // those references arrive.

    // A workflow run of the given status; returns its run_id.
    std::string insert_run(std::string_view status, std::optional<std::string> error_message = std::nullopt,
                           std::optional<std::string> completed_at = std::nullopt) {
        return value(
            "INSERT INTO unified_workflow_runs (workflow_id, user_id, status, execution_mode, started_at, "
            "error_message, completed_at) "
            "VALUES (gen_random_uuid(), 'a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1', $1::workflow_run_status, "
            "'agent', now(), $2, $3::timestamptz) RETURNING run_id",
            status, error_message, completed_at);
    }

    // A connector-targeted schedule holding the given claim; returns its schedule_id.
    std::string insert_schedule(std::optional<std::string> claim) {
        return value(
            "INSERT INTO workflow_schedules (connector_id, connector_kind, user_id, name, cron_expression, "
            "currently_running_run_id) "
            "VALUES (gen_random_uuid(), 'api', 'a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1', 'nightly', "
            "'0 9 * * *', $1::uuid) RETURNING schedule_id",
            claim);
    }

    // A workload of the given status; returns its process_id.
    std::string insert_process(std::string_view status,
                               std::optional<std::string> stopped_at = std::nullopt) {
        return value(
            "INSERT INTO processes (user_id, kind, status, label, stopped_at) "
            "VALUES ('a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1', 'workflow_run', $1, 'a run', $2::timestamptz) "
            "RETURNING process_id",
            status, stopped_at);
    }

private:
    std::optional<orvel_backend::db::Pool> pool_;
};

}  // namespace support
