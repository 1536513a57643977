// The row service against a real database: the same calls on a type with its
// own native table and on a legacy type whose rows live in the shared JSONB
// table, the running-number lock, the version check inside the UPDATE, bulk
// creation as one transaction, reference lookup and text search.

#include "entities/entity_row_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/record_codec.hpp"
#include "entities/entity_type_service.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
namespace rows = services::entity_row_service;
using rows::EntityTypeId;
using rows::RowId;
using rows::UserId;

const Json kTaskFields = Json::parse(R"([
    {"name": "title", "field_type": "text", "required": true},
    {"name": "count", "field_type": "integer", "required": false},
    {"name": "number", "field_type": "auto_increment", "required": false},
    {"name": "company", "field_type": "text", "required": false}
])");

enum class Storage { Native, Legacy };

std::string name_of(Storage storage) {
    return storage == Storage::Native ? "native" : "legacy";
}

class RowServiceTest : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
    }

    UserId user() const { return UserId(user_); }

    // A type with its own table, made as the running system makes every type.
    Uuid native_type(const Json& fields, const std::string& name = "Task") {
        auto created = services::entity_type_service::create_entity_type(
            pool(), user(), models::CreateEntityTypeRequest{name, std::nullopt, fields}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created ? created->entity_type_id : Uuid();
    }

    // A type from before native tables: no table_name, rows in custom_entity_rows.
    Uuid legacy_type(const Json& fields, const std::string& name = "Legacy task") {
        return Uuid::parse(value("INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                                 "VALUES ($1::uuid, $2, $3::jsonb) RETURNING entity_type_id",
                                 user_.to_string(), name, fields.dump()))
            .value();
    }

    Uuid type_of(Storage storage, const Json& fields = kTaskFields) {
        return storage == Storage::Native ? native_type(fields) : legacy_type(fields);
    }

    models::EntityRow create(const Uuid& type, const Json& data) {
        auto row = rows::create_row(pool(), user(), EntityTypeId(type), {data, std::nullopt}, "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? *row : models::EntityRow{};
    }

    // Moves a row's version an hour back, past the trigger that stamps every
    // UPDATE, so that a write made now is far from the version a stale
    // client holds.
    void age_row(Storage storage, const Uuid& type, const Uuid& row) {
        std::string table =
            storage == Storage::Native
                ? value("SELECT table_name FROM custom_entity_types WHERE entity_type_id = $1::uuid",
                        type.to_string())
                : "custom_entity_rows";
        auto conn = pool().acquire();
        ASSERT_TRUE(conn);
        auto aged =
            (*conn)->execute_script("SET session_replication_role = replica; UPDATE " + table +
                                    " SET updated_at = updated_at - interval '1 hour' WHERE row_id = '" +
                                    row.to_string() + "'; SET session_replication_role = DEFAULT;");
        ASSERT_TRUE(aged) << aged.error().fmt();
    }

    std::vector<std::string> history_types(const Uuid& row) {
        auto entries = rows::get_row_history(pool(), RowId(row), user());
        EXPECT_TRUE(entries) << entries.error().fmt();
        std::vector<std::string> types;
        if (entries)
            for (const auto& entry : *entries) types.push_back(entry.change_type);
        return types;
    }

    Uuid user_;
};

TEST_F(RowServiceTest, SameCallsCreateReadUpdateAndDeleteOnBothStorages) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        auto created = create(type, {{"title", "Write"}, {"count", 2}, {"number", 99}});
        EXPECT_EQ(created.data, Json({{"title", "Write"}, {"count", 2}, {"number", 1}}))
            << "the running number replaces the sent one";
        EXPECT_EQ(created.source, "user");
        EXPECT_EQ(created.field_metadata["title"]["source"], "human");
        EXPECT_EQ(created.field_metadata["number"]["updated_by"], user_.to_string());

        auto read = rows::get_row(pool(), user(), RowId(created.row_id));
        ASSERT_TRUE(read) << read.error().fmt();
        EXPECT_EQ(read->entity_type_id, type);
        EXPECT_EQ(read->data, created.data);
        auto listed = rows::list_rows(pool(), user(), EntityTypeId(type));
        ASSERT_TRUE(listed) << listed.error().fmt();
        ASSERT_EQ(listed->size(), 1u);

        models::UpdateEntityRowRequest change{Json{{"count", 3}}, "notes", std::nullopt};
        auto updated = rows::update_row(pool(), user(), RowId(created.row_id), change);
        ASSERT_TRUE(updated) << updated.error().fmt();
        EXPECT_EQ(updated->data, Json({{"title", "Write"}, {"count", 3}, {"number", 1}}));
        EXPECT_EQ(updated->document, "notes");
        EXPECT_GE(updated->updated_at, created.updated_at);

        ASSERT_TRUE(rows::delete_row(pool(), user(), RowId(created.row_id)));
        auto gone = rows::get_row(pool(), user(), RowId(created.row_id));
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().kind(), error::ErrorKind::NotFound);
        auto again = rows::delete_row(pool(), user(), RowId(created.row_id));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "not found");

        EXPECT_EQ(history_types(created.row_id), (std::vector<std::string>{"delete", "update", "create"}));
        auto entries = rows::get_row_history(pool(), RowId(created.row_id), user()).value();
        EXPECT_EQ(entries[1].changed_fields, Json::parse(R"({"count": {"old": 2, "new": 3}})"));
        EXPECT_EQ(entries[0].changed_fields["title"], Json::parse(R"({"old": "Write", "new": null})"));
    }
}

TEST_F(RowServiceTest, AnotherUsersRowAndTypeReadAsNotFound) {
    auto type = native_type(kTaskFields);
    auto row = create(type, {{"title", "Mine"}});
    UserId stranger(new_user());
    auto read = rows::get_row(pool(), stranger, RowId(row.row_id));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "not found");
    auto changed = rows::update_row(pool(), stranger, RowId(row.row_id), {Json{{"title", "Theirs"}}, {}, {}});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind(), error::ErrorKind::NotFound);
    auto created = rows::create_row(pool(), stranger, EntityTypeId(type), {Json{{"title", "x"}}, {}}, "user");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), error::ErrorKind::NotFound);
    EXPECT_EQ(rows::get_row(pool(), user(), RowId(row.row_id))->data["title"], "Mine");
}

TEST_F(RowServiceTest, RefusesBadDataBeforeWritingAnything) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        auto row = create(type, {{"title", "Keep"}, {"count", 1}});
        struct Case {
            const char* label;
            Json data;
            const char* message_start;
        };
        for (const auto& [label, data, message_start] : std::initializer_list<Case>{
                 {"array", Json::array({1, 2}), "Row data must be a JSON object"},
                 {"text", Json("title"), "Row data must be a JSON object"},
                 {"not an integer", Json{{"count", "many"}}, "Validation failed: count: "},
             }) {
            auto created = rows::create_row(pool(), user(), EntityTypeId(type), {data, std::nullopt}, "user");
            ASSERT_FALSE(created) << label;
            EXPECT_EQ(created.error().kind(), error::ErrorKind::BadRequest) << label;
            EXPECT_TRUE(created.error().message().starts_with(message_start))
                << label << ": " << created.error().message();
            auto updated =
                rows::update_row(pool(), user(), RowId(row.row_id), {data, std::nullopt, std::nullopt});
            ASSERT_FALSE(updated) << label;
            EXPECT_EQ(updated.error().kind(), error::ErrorKind::BadRequest) << label;
        }
        EXPECT_EQ(rows::list_rows(pool(), user(), EntityTypeId(type))->size(), 1u);
        EXPECT_EQ(rows::get_row(pool(), user(), RowId(row.row_id))->data["count"], 1);
        EXPECT_EQ(history_types(row.row_id), std::vector<std::string>{"create"});
    }
}

TEST_F(RowServiceTest, ConcurrentCreatesTakeDistinctRunningNumbers) {
    constexpr int kWriters = 20;
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        std::vector<std::int64_t> numbers(kWriters, 0);
        std::barrier start(kWriters);
        std::vector<std::thread> writers;
        for (int index = 0; index < kWriters; ++index)
            writers.emplace_back([&, index] {
                start.arrive_and_wait();
                auto row =
                    rows::create_row(pool(), user(), EntityTypeId(type),
                                     {Json{{"title", "t" + std::to_string(index)}}, std::nullopt}, "user");
                if (row) numbers[index] = row->data.value("number", std::int64_t{0});
            });
        for (auto& writer : writers) writer.join();
        std::set<std::int64_t> distinct(numbers.begin(), numbers.end());
        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
        EXPECT_EQ(*distinct.begin(), 1);
        EXPECT_EQ(*distinct.rbegin(), kWriters);
    }
}

TEST_F(RowServiceTest, OfWritersHoldingOneStaleVersionExactlyOneSucceeds) {
    constexpr int kWriters = 6;
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        auto row = create(type, {{"title", "Base"}});
        age_row(storage, type, row.row_id);
        auto seen = rows::get_row(pool(), user(), RowId(row.row_id)).value();
        std::string version = record::write(seen.updated_at);
        version = version.substr(1, version.size() - 2);

        std::atomic<int> succeeded = 0;
        std::atomic<int> refused = 0;
        std::barrier start(kWriters);
        std::vector<std::thread> writers;
        for (int index = 0; index < kWriters; ++index)
            writers.emplace_back([&, index] {
                start.arrive_and_wait();
                auto updated =
                    rows::update_row(pool(), user(), RowId(row.row_id),
                                     {Json{{"title", "w" + std::to_string(index)}}, std::nullopt, version});
                if (updated) {
                    ++succeeded;
                } else if (updated.error().kind() == error::ErrorKind::Conflict &&
                           updated.error().message() == rows::kStaleRowMessage) {
                    ++refused;
                } else {
                    ADD_FAILURE() << updated.error().fmt();
                }
            });
        for (auto& writer : writers) writer.join();
        EXPECT_EQ(succeeded, 1);
        EXPECT_EQ(refused, kWriters - 1);
        EXPECT_EQ(history_types(row.row_id), (std::vector<std::string>{"update", "create"}));
    }
}

TEST_F(RowServiceTest, BulkCreationStoresAllRowsOrNone) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        create(type, {{"title", "first"}});

        std::vector<Json> bad = {Json{{"title", "a"}}, Json{{"title", "b"}},
                                 Json{{"title", "c"}, {"count", 1.5}}};
        auto refused = rows::create_rows_bulk(pool(), user(), EntityTypeId(type), bad, "seed");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with("Row 2: Bad request: Validation failed: count: "))
            << refused.error().message();
        EXPECT_EQ(rows::list_rows(pool(), user(), EntityTypeId(type))->size(), 1u);

        std::vector<Json> good = {Json{{"title", "a"}, {"company", "x"}}, Json{{"title", "b"}},
                                  Json{{"title", "c"}}};
        auto stored = rows::create_rows_bulk(pool(), user(), EntityTypeId(type), good, "seed");
        ASSERT_TRUE(stored) << stored.error().fmt();
        EXPECT_EQ(*stored, 3u);
        auto listed = rows::list_rows(pool(), user(), EntityTypeId(type)).value();
        ASSERT_EQ(listed.size(), 4u);
        std::set<std::int64_t> numbers;
        for (const auto& row : listed) {
            numbers.insert(row.data.value("number", std::int64_t{0}));
            if (row.data["title"] != "first") {
                EXPECT_EQ(row.source, "seed");
                EXPECT_EQ(row.field_metadata, Json::object()) << "bulk rows carry no human entries";
            }
        }
        EXPECT_EQ(numbers, (std::set<std::int64_t>{1, 2, 3, 4})) << "bulk numbers continue after stored ones";
        EXPECT_EQ(rows::create_rows_bulk(pool(), user(), EntityTypeId(Uuid::new_v4()), {}, "seed"), 0u);
    }
}

TEST_F(RowServiceTest, DryRunKeepsNothing) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        EXPECT_TRUE(rows::dry_run_create_row(pool(), user(), EntityTypeId(type), {{"title", "try"}}, "feed"));
        auto missing = rows::dry_run_create_row(pool(), user(), EntityTypeId(type), {{"count", 1}}, "feed");
        if (storage == Storage::Legacy) {
            ASSERT_FALSE(missing);
            EXPECT_EQ(missing.error().message(), "Missing required field(s): title");
        }
        auto invalid = rows::dry_run_create_row(pool(), user(), EntityTypeId(type), {{"count", "x"}}, "feed");
        ASSERT_FALSE(invalid);
        EXPECT_EQ(invalid.error().kind(), error::ErrorKind::BadRequest);
        EXPECT_TRUE(rows::list_rows(pool(), user(), EntityTypeId(type))->empty());
        EXPECT_EQ(create(type, {{"title", "real"}}).data["number"], 1) << "a trial takes no running number";
    }
}

// A value the checks let through but the database refuses (here a reference
// to a row that does not exist) rolls back the rows stored before it too.
TEST_F(RowServiceTest, BulkRefusedByTheDatabaseRollsBackEarlierRows) {
    auto target =
        native_type(Json::parse(R"([{"name": "name", "field_type": "text", "required": false}])"), "Owner");
    auto fields = Json::array({{{"name", "title"}, {"field_type", "text"}, {"required", false}},
                               {{"name", "owner"},
                                {"field_type", "text"},
                                {"required", false},
                                {"reference_entity_type_id", target.to_string()}}});
    auto type = native_type(fields, "Ticket");
    auto owner = create(target, {{"name", "Ann"}});
    std::vector<Json> batch = {Json{{"title", "ok"}, {"owner", owner.row_id.to_string()}},
                               Json{{"title", "ok too"}},
                               Json{{"title", "dangling"}, {"owner", Uuid::new_v4().to_string()}}};
    auto stored = rows::create_rows_bulk(pool(), user(), EntityTypeId(type), batch, "seed");
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().kind(), error::ErrorKind::Database) << stored.error().fmt();
    EXPECT_TRUE(rows::list_rows(pool(), user(), EntityTypeId(type))->empty());

    // One row refused the same way is the caller's mistake, named by field.
    auto single = rows::create_row(pool(), user(), EntityTypeId(type),
                                   {Json{{"title", "dangling"}, {"owner", Uuid::new_v4().to_string()}}, std::nullopt},
                                   "user");
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().kind(), error::ErrorKind::BadRequest) << single.error().fmt();
    EXPECT_NE(single.error().message().find("owner"), std::string::npos) << single.error().fmt();
}

TEST_F(RowServiceTest, ReferenceNamesResolveToTheOneMatchingRow) {
    auto people_fields = Json::parse(R"([{"name": "Full Name", "field_type": "text", "required": false}])");
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto people = storage == Storage::Native ? native_type(people_fields, "People")
                                                 : legacy_type(people_fields, "People");
        auto ann = create(people, {{"Full Name", "Ann Lee"}});
        create(people, {{"Full Name", "Bo"}});
        create(people, {{"Full Name", "Bo"}});
        models::FieldDefinition owner;
        owner.name = "owner";
        owner.reference_entity_type_id = people;
        owner.reference_display_field = "Full Name";
        auto bare = owner;
        bare.reference_display_field.reset();

        struct Case {
            const char* label;
            models::FieldDefinition field;
            Json value;
            Json resolved;            // when it succeeds
            std::string error_start;  // when it fails
        };
        auto id = Uuid::new_v4().to_string();
        for (const auto& c : std::vector<Case>{
                 {"name", owner, "Ann Lee", ann.row_id.to_string(), ""},
                 {"an id stays", owner, id, id, ""},
                 {"case counts", owner, "ann lee", nullptr, "'owner': no row in 'People' matches 'ann lee'"},
                 {"two rows", owner, "Bo", nullptr, "'owner': multiple rows in 'People' match 'Bo'."},
                 {"no display field", bare, "Ann Lee", nullptr,
                  "'owner': reference field has no `reference_display_field` set, \n                 cannot"},
                 {"not text", owner, 5, 5, ""},
             }) {
            Json data = {{"owner", c.value}, {"other", "Ann Lee"}};
            auto resolved = rows::find_row_by_reference(pool(), data, {c.field}, user());
            if (c.error_start.empty()) {
                ASSERT_TRUE(resolved) << c.label << ": " << resolved.error().fmt();
                EXPECT_EQ(data["owner"], c.resolved) << c.label;
            } else {
                ASSERT_FALSE(resolved) << c.label;
                EXPECT_EQ(resolved.error().kind(), error::ErrorKind::BadRequest) << c.label;
                EXPECT_TRUE(resolved.error().message().starts_with(c.error_start))
                    << c.label << ": " << resolved.error().message();
            }
            EXPECT_EQ(data["other"], "Ann Lee") << c.label;
        }
    }
}

TEST_F(RowServiceTest, SearchFindsRowsOfBothStoragesNewestFirst) {
    auto native = native_type(kTaskFields, "A native");
    auto legacy = legacy_type(kTaskFields, "B legacy");
    auto older = create(native, {{"title", "Call"}, {"company", "Acme Corp"}});
    auto newer = create(legacy, {{"title", "Visit acme"}, {"company", "Acme Ltd"}});
    create(native, {{"title", "Other"}, {"company", "Globex"}});

    auto page = rows::search_rows(pool(), user(), {.query = "ACME", .limit = 10});
    ASSERT_TRUE(page) << page.error().fmt();
    EXPECT_EQ(page->total, 2u);
    ASSERT_EQ(page->results.size(), 2u);
    EXPECT_EQ(page->results[0].row_id, newer.row_id);
    EXPECT_EQ(page->results[0].entity_type_name, "B legacy");
    EXPECT_EQ(page->results[0].matching_fields, (std::vector<std::string>{"company", "title"}));
    EXPECT_EQ(page->results[1].row_id, older.row_id);
    EXPECT_EQ(page->results[1].matching_fields, std::vector<std::string>{"company"});

    auto second = rows::search_rows(pool(), user(), {.query = "acme", .limit = 1, .offset = 1});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->total, 2u);
    ASSERT_EQ(second->results.size(), 1u);
    EXPECT_EQ(second->results[0].row_id, older.row_id);

    auto only_native = rows::search_rows(
        pool(), user(), {.query = "acme", .entity_type_ids = std::vector<Uuid>{native}, .limit = 10});
    ASSERT_TRUE(only_native);
    ASSERT_EQ(only_native->results.size(), 1u);
    EXPECT_EQ(only_native->results[0].row_id, older.row_id);
    EXPECT_NE(record::write(only_native->results[0]).find(R"("group_name":null,"data")"), std::string::npos);

    auto none =
        rows::search_rows(pool(), user(), {.query = "acme", .group_ids = std::vector<Uuid>{Uuid::new_v4()}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->total, 0u);
}

TEST_F(RowServiceTest, FieldConfidenceKeepsTheEntrysOrigin) {
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        SCOPED_TRACE(name_of(storage));
        auto type = type_of(storage);
        auto row = create(type, {{"title", "T"}});
        auto set = rows::update_field_confidence(pool(), user(), RowId(row.row_id), "title", 0.5);
        ASSERT_TRUE(set) << set.error().fmt();
        EXPECT_EQ(set->field_metadata["title"]["confidence"], 0.5);
        EXPECT_EQ(set->field_metadata["title"]["source"], "human");
        EXPECT_EQ(set->field_metadata["title"]["source_id"], user_.to_string());
        EXPECT_EQ(set->field_metadata["number"], row.field_metadata["number"]);
        auto cleared = rows::update_field_confidence(pool(), user(), RowId(row.row_id), "new", std::nullopt);
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->field_metadata["new"]["source_id"], nullptr);
        auto refused = rows::update_field_confidence(pool(), user(), RowId(row.row_id), "title", 1.0000001);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), rows::kConfidenceRangeMessage);
    }
}

}  // namespace

TEST_F(RowServiceTest, AnUnchangedNumberLeavesNoUpdateEntry) {
    // A browser sends 2 for a number a native column keeps as 2.0: the same
    // value, so no update is recorded and no watch rule sees a move.
    auto fields = Json::parse(R"([{"name": "score", "field_type": "number", "required": false}])");
    for (auto storage : {Storage::Native, Storage::Legacy}) {
        auto type = type_of(storage, fields);
        auto row = create(type, {{"score", 2}});
        auto updated = rows::update_row(pool(), user(), RowId(row.row_id), {Json{{"score", 2}}, {}, {}});
        ASSERT_TRUE(updated) << updated.error().fmt();
        EXPECT_EQ(history_types(row.row_id), std::vector<std::string>{"create"}) << name_of(storage);
        ASSERT_TRUE(rows::update_row(pool(), user(), RowId(row.row_id), {Json{{"score", 3}}, {}, {}}));
        EXPECT_EQ(history_types(row.row_id), (std::vector<std::string>{"update", "create"})) << name_of(storage);
    }
}
