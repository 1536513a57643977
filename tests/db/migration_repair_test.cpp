#include "db/migration_repair.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/test_cluster.hpp"

namespace {

using orvel_backend::log::Level;
using namespace orvel_backend::db;
namespace migration_repair = orvel_backend::migration_repair;

constexpr std::string_view kTarget = "orvel_backend::migration_repair";

// The edited migrations in their earlier and current texts, and one that was
// never edited.
const std::vector<EmbeddedMigrationFile> kEarlier = {
    {"20260101000001_unrelated", "CREATE TABLE unrelated (id INT);"},
    {"20260513000006_rag_worker_control", "CREATE TABLE worker_control (id INT);"},
    {"20260513000007_rag_worker_paused_by_default", "INSERT INTO worker_control VALUES (1);"},
    {"20260514000004_rag_staleness_detection", "ALTER TABLE worker_control ADD COLUMN stale BOOLEAN;"},
};
const std::vector<EmbeddedMigrationFile> kCurrent = {
    {"20260101000001_unrelated", "CREATE TABLE unrelated (id INT);"},
    {"20260513000006_rag_worker_control", "CREATE TABLE IF NOT EXISTS worker_control (id INT);"},
    {"20260513000007_rag_worker_paused_by_default", "INSERT INTO worker_control VALUES (2);"},
    {"20260514000004_rag_staleness_detection",
     "ALTER TABLE worker_control ADD COLUMN IF NOT EXISTS stale BOOLEAN;"},
};

std::vector<orvel_backend::log::Event> repair_events(const support::LogCapture& capture) {
    std::vector<orvel_backend::log::Event> events;
    for (auto& event : capture.events()) {
        if (event.target == kTarget) events.push_back(event);
    }
    return events;
}

std::vector<Migration> parsed(const std::vector<EmbeddedMigrationFile>& files) {
    auto migrations = parse_migrations(files);
    EXPECT_TRUE(migrations) << migrations.error().fmt();
    return migrations ? std::move(*migrations) : std::vector<Migration>{};
}

class MigrationRepairTest : public testing::Test {
protected:
    void SetUp() override {
        auto pool = Pool::connect(support::fresh_database_url("repair"));
        ASSERT_TRUE(pool) << pool.error().fmt();
        pool_.emplace(std::move(*pool));
    }

    Bytes stored_checksum(std::int64_t version) {
        auto connection = pool_->acquire();
        return *(*connection)
                    ->query_one("SELECT checksum FROM _schema_migrations WHERE version = $1",
                                static_cast<long long>(version))
                    ->bytea("checksum");
    }

    std::optional<Pool> pool_;
};

TEST_F(MigrationRepairTest, RewritesTheEditedMigrationsOnly) {
    auto earlier = parsed(kEarlier);
    auto current = parsed(kCurrent);
    ASSERT_TRUE(run_migrations(*pool_, earlier));
    // The unrelated migration's stored checksum is off too, yet it is not ours to repair.
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(
            (*connection)
                ->execute_script(
                    "UPDATE _schema_migrations SET checksum = '\\x00' WHERE version = 20260101000001"));
    }

    support::LogCapture capture;
    migration_repair::repair_edited_checksums(*pool_, current);

    for (std::size_t index = 1; index < current.size(); ++index) {
        EXPECT_EQ(stored_checksum(current[index].version), current[index].checksum);
        EXPECT_TRUE(capture.contains(
            Level::Info, kTarget,
            fmt::format("Repaired stored checksum for edited migration {}", current[index].version)))
            << capture.dump();
    }
    EXPECT_EQ(stored_checksum(20260101000001), (Bytes{0}));
    EXPECT_EQ(repair_events(capture).size(), 3u) << capture.dump();

    // Once repaired, the run accepts the current texts (except the one left off).
    auto rerun = run_migrations(*pool_, current);
    ASSERT_FALSE(rerun);
    EXPECT_EQ(rerun.error().message(),
              "migration 20260101000001 was previously applied but has been modified");
}

TEST_F(MigrationRepairTest, ACurrentDatabaseIsLeftAlone) {
    auto current = parsed(kCurrent);
    ASSERT_TRUE(run_migrations(*pool_, current));
    support::LogCapture capture;
    migration_repair::repair_edited_checksums(*pool_, current);
    EXPECT_TRUE(repair_events(capture).empty()) << capture.dump();
    EXPECT_TRUE(run_migrations(*pool_, current));
}

TEST_F(MigrationRepairTest, ADatabaseWithoutALedgerOnlyLogsThreeSkips) {
    support::LogCapture capture;
    migration_repair::repair_edited_checksums(*pool_, parsed(kCurrent));
    auto events = repair_events(capture);
    ASSERT_EQ(events.size(), 3u) << capture.dump();
    for (std::size_t index = 0; index < events.size(); ++index) {
        EXPECT_EQ(events[index].level, Level::Debug);
        EXPECT_EQ(events[index].target, kTarget);
        EXPECT_EQ(
            events[index].message,
            fmt::format("Checksum repair skipped for {}: relation \"_schema_migrations\" does not exist",
                        migration_repair::kEditedMigrations[index]));
    }
    EXPECT_TRUE(run_migrations(*pool_, parsed(kCurrent)));
}

}  // namespace
