#include "db/migrations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/hash.hpp"
#include "support/test_cluster.hpp"

namespace {

using orvel_backend::Result;
using orvel_backend::error::ErrorKind;
using namespace orvel_backend::db;

std::vector<Migration> parsed(const std::vector<EmbeddedMigrationFile>& files) {
    auto migrations = parse_migrations(files);
    EXPECT_TRUE(migrations) << migrations.error().fmt();
    return migrations ? std::move(*migrations) : std::vector<Migration>{};
}

TEST(ParseMigrations, ReadsVersionAndDescriptionAndSortsByVersion) {
    auto migrations = parsed({{"20260301000008_studio_schema", "SELECT 2;"},
                              {"20260228000001_initial_schema", "SELECT 1;"},
                              {"20260620000026_builtin_launchers", ""},
                              {"-5_negative_version_", "x"}});
    ASSERT_EQ(migrations.size(), 4u);
    EXPECT_EQ(migrations[0].version, -5);
    EXPECT_EQ(migrations[0].description, "negative version ");
    EXPECT_EQ(migrations[1].version, 20260228000001);
    EXPECT_EQ(migrations[1].description, "initial schema");
    EXPECT_EQ(migrations[1].sql, "SELECT 1;");
    EXPECT_EQ(migrations[2].version, 20260301000008);
    EXPECT_EQ(migrations[3].description, "builtin launchers");
}

TEST(ParseMigrations, ChecksumIsSha384OfTheExactBytes) {
    auto migrations = parsed({{"1_empty", ""}, {"2_lf", "SELECT 1;\n"}, {"3_crlf", "SELECT 1;\r\n"}});
    ASSERT_EQ(migrations.size(), 3u);
    EXPECT_EQ(
        orvel_backend::hash::to_hex(migrations[0].checksum),
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
    for (const auto& migration : migrations) EXPECT_EQ(migration.checksum.size(), 48u);
    EXPECT_NE(migrations[1].checksum, migrations[2].checksum);
}

TEST(ParseMigrations, RefusesUnreadableNamesAndDuplicateVersions) {
    for (std::string_view name : {"initial_schema", "_initial", "20260228000001", "2026022800000x_initial",
                                  "+1_plus", "99999999999999999999_too_big", ""}) {
        auto result = parse_migrations({{name, "SELECT 1;"}});
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().kind(), ErrorKind::Internal);
    }
    auto duplicate = parse_migrations({{"7_first", "SELECT 1;"}, {"7_second", "SELECT 2;"}});
    ASSERT_FALSE(duplicate);
    EXPECT_NE(duplicate.error().message().find("duplicate migration version 7"), std::string::npos);
}

struct LedgerRow {
    std::int64_t version;
    std::string description;
    bool success;
    Bytes checksum;
    std::int64_t execution_time;
};

class MigrationRunTest : public testing::Test {
protected:
    void SetUp() override {
        auto pool = Pool::connect(support::fresh_database_url("migrations"));
        ASSERT_TRUE(pool) << pool.error().fmt();
        pool_.emplace(std::move(*pool));
    }

    Pool& pool() { return *pool_; }

    Result<void> run(const std::vector<EmbeddedMigrationFile>& files) {
        return run_migrations(pool(), parsed(files));
    }

    std::vector<LedgerRow> ledger() {
        std::vector<LedgerRow> rows;
        auto connection = pool().acquire();
        auto result =
            (*connection)
                ->execute(
                    "SELECT version, description, success, checksum, execution_time FROM _schema_migrations "
                    "ORDER BY version");
        EXPECT_TRUE(result) << result.error().fmt();
        if (!result) return rows;
        for (const auto& row : result->rows()) {
            rows.push_back({*row.int64("version"), *row.text("description"), *row.boolean("success"),
                            *row.bytea("checksum"), *row.int64("execution_time")});
        }
        return rows;
    }

    std::vector<std::int64_t> applied_versions() {
        std::vector<std::int64_t> versions;
        for (const auto& row : ledger()) versions.push_back(row.version);
        return versions;
    }

    bool has_table(std::string_view name) {
        auto connection = pool().acquire();
        return *(*connection)
                    ->query_one("SELECT to_regclass($1) IS NOT NULL AS found", name)
                    ->boolean("found");
    }

    std::int64_t count(std::string_view sql) {
        auto connection = pool().acquire();
        return (*connection)->query_one(sql)->int64(0).value();
    }

    std::optional<Pool> pool_;
};

// Each depends on the one before, so running them out of order fails.
const std::vector<EmbeddedMigrationFile> kBase = {
    {"20260228000001_initial_schema", "CREATE TABLE items (id BIGINT PRIMARY KEY);"},
    {"20260228000002_item_names", "ALTER TABLE items ADD COLUMN name TEXT NOT NULL DEFAULT '';"},
    {"20260301000001_seed_items", "INSERT INTO items (id, name) VALUES (1, 'first'), (2, 'second');"},
};

TEST_F(MigrationRunTest, AFreshDatabaseGetsEveryMigrationInOrder) {
    auto files = kBase;
    std::reverse(files.begin(), files.end());
    auto migrations = parsed(files);
    auto result = run_migrations(pool(), migrations);
    ASSERT_TRUE(result) << result.error().fmt();

    auto rows = ledger();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index].version, migrations[index].version);
        EXPECT_EQ(rows[index].description, migrations[index].description);
        EXPECT_TRUE(rows[index].success);
        EXPECT_EQ(rows[index].checksum.size(), 48u);
        EXPECT_EQ(rows[index].checksum, migrations[index].checksum);
        EXPECT_GE(rows[index].execution_time, 0);
    }
    EXPECT_EQ(rows[0].description, "initial schema");
    EXPECT_EQ(count("SELECT count(*) FROM items WHERE name <> ''"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);
}

TEST_F(MigrationRunTest, TheLedgerHasExactlyItsColumns) {
    ASSERT_TRUE(run({}));
    auto connection = pool().acquire();
    auto columns = (*connection)
                       ->execute(
                           "SELECT column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
                           "coalesce(column_default, '') "
                           "FROM information_schema.columns WHERE table_name = '_schema_migrations' ORDER BY "
                           "ordinal_position");
    ASSERT_TRUE(columns);
    std::vector<std::string> described;
    for (const auto& row : columns->rows()) described.push_back(*row.text(0));
    EXPECT_EQ(described, (std::vector<std::string>{"version bigint NO ", "description text NO ",
                                                   "installed_on timestamp with time zone NO now()",
                                                   "success boolean NO ", "checksum bytea NO ",
                                                   "execution_time bigint NO "}));
}

TEST_F(MigrationRunTest, ASecondRunAppliesNothing) {
    ASSERT_TRUE(run(kBase));
    auto before = ledger();
    auto again = run(kBase);
    ASSERT_TRUE(again) << again.error().fmt();
    EXPECT_EQ(count("SELECT count(*) FROM items"), 2);
    auto after = ledger();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t index = 0; index < after.size(); ++index)
        EXPECT_EQ(after[index].execution_time, before[index].execution_time);
}

TEST_F(MigrationRunTest, AMigrationAddedLaterIsApplied) {
    ASSERT_TRUE(run({kBase[0], kBase[1]}));
    ASSERT_TRUE(run(kBase));
    EXPECT_EQ(applied_versions(),
              (std::vector<std::int64_t>{20260228000001, 20260228000002, 20260301000001}));
    EXPECT_EQ(count("SELECT count(*) FROM items"), 2);
}

TEST_F(MigrationRunTest, AMigrationThatFailsHalfWayLeavesNoTrace) {
    auto broken = kBase;
    broken.push_back({"20260302000001_notes", "CREATE TABLE notes (id INT); SELECT 1/0;"});
    auto result = run(broken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(result.error().message(), "migration 20260302000001 failed: division by zero");
    EXPECT_FALSE(has_table("notes"));
    EXPECT_EQ(applied_versions(),
              (std::vector<std::int64_t>{20260228000001, 20260228000002, 20260301000001}));
    EXPECT_EQ(count("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);

    auto fixed = kBase;
    fixed.push_back({"20260302000001_notes", "CREATE TABLE notes (id INT);"});
    auto rerun = run(fixed);
    ASSERT_TRUE(rerun) << rerun.error().fmt();
    EXPECT_TRUE(has_table("notes"));
    EXPECT_EQ(applied_versions().size(), 4u);
}

TEST_F(MigrationRunTest, AModifiedMigrationFailsAfterTheEarlierPendingOnes) {
    ASSERT_TRUE(run({kBase[0], {"20260301000001_tags", "CREATE TABLE tags (id INT);"}}));
    auto result = run({kBase[0], kBase[1], {"20260301000001_tags", "CREATE TABLE tags (id BIGINT);"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "migration 20260301000001 was previously applied but has been modified");
    EXPECT_EQ(applied_versions(),
              (std::vector<std::int64_t>{20260228000001, 20260228000002, 20260301000001}));
}

TEST_F(MigrationRunTest, AnAppliedMigrationMissingFromTheListFails) {
    ASSERT_TRUE(run(kBase));
    auto result = run({kBase[0], kBase[2]});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "migration 20260228000002 was previously applied but is missing in the resolved migrations");
}

TEST_F(MigrationRunTest, APartiallyAppliedRowFailsTheRun) {
    ASSERT_TRUE(run({kBase[0]}));
    {
        auto connection = pool().acquire();
        ASSERT_TRUE((*connection)
                        ->execute_script("INSERT INTO _schema_migrations (version, description, success, "
                                         "checksum, execution_time) "
                                         "VALUES (20260228000003, 'half', FALSE, '\\x00', -1), "
                                         "(20260228000002, 'half', FALSE, '\\x00', -1)"));
    }
    auto result = run(kBase);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "migration 20260228000002 is partially applied; fix and remove its row in _schema_migrations");
    EXPECT_FALSE(ledger()[1].success);
}

TEST_F(MigrationRunTest, ConcurrentRunsOnOneDatabaseApplyEachMigrationOnce) {
    std::vector<EmbeddedMigrationFile> files;
    std::vector<std::string> names;
    std::vector<std::string> scripts;
    constexpr int kCount = 20;
    names.reserve(kCount);
    scripts.reserve(kCount);
    for (int index = 0; index < kCount; ++index) {
        names.push_back(fmt::format("{}_table_{}", 100 + index, index));
        // Fails when run twice: no IF NOT EXISTS.
        scripts.push_back(fmt::format("CREATE TABLE concurrent_{} (id INT);", index));
        files.push_back({names.back(), scripts.back()});
    }
    auto migrations = parsed(files);
    auto second_pool = Pool::connect(pool().url());
    ASSERT_TRUE(second_pool);

    Result<void> first_result, second_result;
    {
        std::jthread first([&] { first_result = run_migrations(pool(), migrations); });
        std::jthread second([&] { second_result = run_migrations(*second_pool, migrations); });
    }
    ASSERT_TRUE(first_result) << first_result.error().fmt();
    ASSERT_TRUE(second_result) << second_result.error().fmt();
    EXPECT_EQ(applied_versions().size(), static_cast<std::size_t>(kCount));
}

}  // namespace
