// Writes of rows and types against a real database, in both storages: a
// change and its history entry are kept together or not at all, a row write
// sees the columns of the type as they are while the type changes under it,
// the text search pages in the database and takes the query literally, and
// the row index follows the rows it points at.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/entity_type_update.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
namespace rows = services::entity_row_service;
namespace types = services::entity_type_service;
using rows::EntityTypeId;
using rows::RowId;
using rows::UserId;

const Json kNoteFields = Json::parse(R"([{"name": "title", "field_type": "text", "required": false}])");

enum class Storage { Native, Legacy };

class RowWriteTransactionTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
    }

    UserId user() const { return UserId(user_); }

    Uuid type_of(Storage storage, const std::string& name = "Note", const Json& fields = kNoteFields) {
        if (storage == Storage::Legacy)
            return Uuid::parse(value("INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                                     "VALUES ($1::uuid, $2, $3::jsonb) RETURNING entity_type_id",
                                     user_.to_string(), name, fields.dump()))
                .value();
        auto created = types::create_entity_type(pool(), user(), {name, std::nullopt, fields}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id : Uuid();
    }

    models::EntityRow create(const Uuid& type, const Json& data) {
        auto row = rows::create_row(pool(), user(), EntityTypeId(type), {data, std::nullopt}, "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? *row : models::EntityRow{};
    }

    // The user's rows of the type, in whichever storage holds them.
    std::size_t row_count(const Uuid& type) {
        auto listed = rows::list_rows(pool(), user(), EntityTypeId(type));
        EXPECT_TRUE(listed) << listed.error().fmt();
        return listed ? listed->size() : 0;
    }

    std::string index_entries(const Uuid& row_id) {
        return value("SELECT count(*) FROM entity_row_index WHERE row_id = $1", row_id);
    }

    // Every insert into `table` fails from now on, as a full disk or a
    // broken constraint would fail it.
    void refuse_inserts_into(const std::string& table) {
        sql("CREATE OR REPLACE FUNCTION refuse_insert() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'refused for the test'; END $$");
        sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table +
            " FOR EACH ROW EXECUTE FUNCTION refuse_insert()");
    }

    Uuid user_;
};

TEST_F(RowWriteTransactionTest, ARowWriteWhoseHistoryFailsLeavesNothing) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(storage == Storage::Native ? "native" : "legacy");
        sql("DROP TRIGGER IF EXISTS refuse_insert ON entity_row_change_history");
        auto type = type_of(storage);
        auto kept = create(type, {{"title", "before"}});
        refuse_inserts_into("entity_row_change_history");

        auto created = rows::create_row(pool(), user(), EntityTypeId(type), {{{"title", "new"}}, std::nullopt}, "user");
        ASSERT_FALSE(created);
        EXPECT_EQ(row_count(type), 1u);
        EXPECT_EQ(value("SELECT count(*) FROM entity_row_index WHERE entity_type_id = $1", type),
                  storage == Storage::Native ? "1" : "0");

        auto updated = rows::update_row(pool(), user(), RowId(kept.row_id), {Json{{"title", "after"}}, std::nullopt, std::nullopt});
        ASSERT_FALSE(updated);
        auto read = rows::get_row(pool(), user(), RowId(kept.row_id));
        ASSERT_TRUE(read) << read.error().fmt();
        EXPECT_EQ(read->data["title"], "before");

        ASSERT_FALSE(rows::delete_row(pool(), user(), RowId(kept.row_id)));
        EXPECT_TRUE(rows::get_row(pool(), user(), RowId(kept.row_id)));
    }
}

TEST_F(RowWriteTransactionTest, ATypeChangeWhoseHistoryFailsLeavesTheTypeAsItWas) {
    auto type = type_of(Storage::Native);
    refuse_inserts_into("entity_type_change_history");

    models::UpdateEntityTypeRequest rename;
    rename.name = "Renamed";
    rename.field_definitions = Json::parse(R"([{"name": "title", "field_type": "text", "required": false},
                                               {"name": "extra", "field_type": "text", "required": false}])");
    auto updated = types::update_entity_type(pool(), user(), EntityTypeId(type), rename);
    ASSERT_FALSE(updated);
    EXPECT_NE(updated.error().message().find("refused for the test"), std::string::npos) << updated.error().fmt();
    auto stored = types::get_entity_type(pool(), user(), EntityTypeId(type));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Note");
    EXPECT_EQ(value("SELECT count(*) FROM information_schema.columns WHERE table_name = $1 AND column_name = "
                    "'extra'",
                    *stored->table_name),
              "0");

    auto created = types::create_entity_type(pool(), user(), {"Unrecorded", std::nullopt, kNoteFields}, std::nullopt);
    ASSERT_FALSE(created);
    EXPECT_EQ(value("SELECT count(*) FROM custom_entity_types WHERE name = 'Unrecorded'"), "0");

    ASSERT_FALSE(types::delete_entity_type(pool(), user(), EntityTypeId(type)));
    EXPECT_TRUE(types::get_entity_type(pool(), user(), EntityTypeId(type)));
}

// Four writers create rows naming a field that a fifth adds and removes
// again and again: each write reads the type in its own transaction, under
// the share lock that the type's change waits for, so every insert names
// only columns that exist.
TEST_F(RowWriteTransactionTest, RowsWrittenWhileTheirTypeChangesAllSucceed) {
    auto type = type_of(Storage::Native);
    const auto without = kNoteFields;
    const auto with = Json::parse(R"([{"name": "title", "field_type": "text", "required": false},
                                          {"name": "x", "field_type": "text", "required": false}])");

    // Every writer writes at least kRowsEach rows, and goes on (up to a
    // bound) until the type has changed kChanges times under it.
    constexpr int kWriters = 4;
    constexpr int kRowsEach = 50;
    constexpr int kMaxRowsEach = 2000;
    constexpr int kChanges = 20;
    std::atomic<int> changes = 0;
    std::atomic<int> created = 0;
    std::atomic<int> failures = 0;
    std::string first_failure, change_failure;
    std::mutex failure_lock;
    std::thread changer([&] {
        while (changes < kChanges) {
            models::UpdateEntityTypeRequest change;
            change.field_definitions = changes % 2 == 0 ? with : without;
            auto changed = types::update_entity_type(pool(), user(), EntityTypeId(type), change);
            if (!changed) {
                change_failure = changed.error().fmt();
                return;
            }
            ++changes;
        }
    });
    {
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < kWriters; ++writer)
            writers.emplace_back([&, writer] {
                for (int index = 0; index < kRowsEach || (changes < kChanges && index < kMaxRowsEach); ++index) {
                    auto row = rows::create_row(pool(), user(), EntityTypeId(type),
                                                {{{"title", std::to_string(writer)}, {"x", "value"}}, std::nullopt},
                                                "user");
                    if (row) {
                        ++created;
                        continue;
                    }
                    ++failures;
                    std::lock_guard lock(failure_lock);
                    if (first_failure.empty()) first_failure = row.error().fmt();
                }
            });
    }
    changer.join();
    EXPECT_EQ(change_failure, "");
    EXPECT_EQ(failures, 0) << first_failure;
    EXPECT_EQ(row_count(type), static_cast<std::size_t>(created.load()));
}

TEST_F(RowWriteTransactionTest, SearchPagesInBothStoragesAndTakesTheQueryLiterally) {
    auto native = type_of(Storage::Native, "A native");
    auto legacy = type_of(Storage::Legacy, "B legacy");
    std::vector<models::EntityRow> created;  // oldest first
    for (const auto& [type, title] : std::vector<std::pair<Uuid, std::string>>{{native, "100% done"},
                                                                               {legacy, "100 percent"},
                                                                               {legacy, "a_b 100%"},
                                                                               {native, "axb"},
                                                                               {legacy, "AXB_C 100%"}})
        created.push_back(create(type, {{"title", title}}));

    struct Case {
        std::string query;
        std::vector<std::size_t> newest_first;  // indexes into `created`
    };
    for (const auto& c : std::vector<Case>{{"100%", {4, 2, 0}}, {"a_b", {2}}, {"x", {4, 3}}, {"%", {4, 2, 0}}}) {
        auto found = rows::search_rows(pool(), user(), {.query = c.query, .limit = 10});
        ASSERT_TRUE(found) << found.error().fmt();
        std::vector<Uuid> ids, expected;
        for (const auto& result : found->results) ids.push_back(result.row_id);
        for (auto index : c.newest_first) expected.push_back(created[index].row_id);
        EXPECT_EQ(ids, expected) << c.query;
        EXPECT_EQ(found->total, expected.size()) << c.query;
    }

    // Pages of two over the three matches of "100%": the order holds across
    // pages and storages, and a page past the end still knows the total.
    std::vector<Uuid> paged;
    for (std::uint64_t offset : {0u, 2u, 4u}) {
        auto page = rows::search_rows(pool(), user(), {.query = "100%", .limit = 2, .offset = offset});
        ASSERT_TRUE(page) << page.error().fmt();
        EXPECT_EQ(page->total, 3u) << offset;
        EXPECT_EQ(page->results.size(), offset == 0 ? 2u : offset == 2 ? 1u : 0u) << offset;
        for (const auto& result : page->results) {
            paged.push_back(result.row_id);
            EXPECT_EQ(result.entity_type_name, result.entity_type_id == native ? "A native" : "B legacy");
            EXPECT_EQ(result.matching_fields, std::vector<std::string>{"title"});
        }
    }
    EXPECT_EQ(paged, (std::vector<Uuid>{created[4].row_id, created[2].row_id, created[0].row_id}));
}

TEST_F(RowWriteTransactionTest, TheRowIndexFollowsNativeRows) {
    auto native = type_of(Storage::Native, "Native");
    auto legacy = type_of(Storage::Legacy, "Legacy");
    auto native_row = create(native, {{"title", "n"}});
    auto legacy_row = create(legacy, {{"title", "l"}});
    EXPECT_EQ(index_entries(native_row.row_id), "1");
    EXPECT_EQ(index_entries(legacy_row.row_id), "0");  // found by custom_entity_rows' own key

    for (const auto& row : {native_row, legacy_row}) {
        auto found = rows::get_row(pool(), user(), RowId(row.row_id));
        ASSERT_TRUE(found) << found.error().fmt();
        EXPECT_EQ(found->entity_type_id, row.entity_type_id);
        EXPECT_EQ(found->data["title"], row.data["title"]);
        auto stranger = UserId(Uuid::new_v4());
        EXPECT_EQ(rows::get_row(pool(), stranger, RowId(row.row_id)).error().kind(), error::ErrorKind::NotFound);
    }

    ASSERT_TRUE(rows::delete_row(pool(), user(), RowId(native_row.row_id)));
    EXPECT_EQ(index_entries(native_row.row_id), "0");
    EXPECT_EQ(rows::get_row(pool(), user(), RowId(native_row.row_id)).error().kind(), error::ErrorKind::NotFound);

    Uuid rolled_back;
    {
        auto type = types::get_entity_type(pool(), user(), EntityTypeId(native));
        ASSERT_TRUE(type);
        auto tx = pool().transaction();
        ASSERT_TRUE(tx);
        auto storage = services::row_storage::storage_for(*type, models::entity_type::parse_field_definitions_or_empty(
                                                                     type->field_definitions));
        ASSERT_TRUE(storage);
        auto inserted = services::row_storage::insert_row(services::row_storage::DbHandle(*tx), *storage,
                                                          user_, {.data = {{"title", "gone"}}});
        ASSERT_TRUE(inserted) << inserted.error().fmt();
        rolled_back = inserted->row_id;
    }
    EXPECT_EQ(index_entries(rolled_back), "0");

    auto bulk = rows::create_rows_bulk(pool(), user(), EntityTypeId(native), {{{"title", "b1"}}, {{"title", "b2"}}},
                                       "seed");
    ASSERT_TRUE(bulk) << bulk.error().fmt();
    EXPECT_EQ(value("SELECT count(*) FROM entity_row_index WHERE entity_type_id = $1", native), "2");

    ASSERT_TRUE(types::delete_entity_type(pool(), user(), EntityTypeId(native)));
    EXPECT_EQ(value("SELECT count(*) FROM entity_row_index WHERE entity_type_id = $1", native), "0");
}

}  // namespace
