#include "entities/entity_type_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "support/entity_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using support::uuid;
using support::field;

using namespace orvel_backend;
using namespace orvel_backend::services::entity_type_service;
using nlohmann::json;

constexpr std::string_view kUser = support::kDefaultUserId;

models::CreateEntityTypeRequest request(std::string name, json field_definitions) {
    return {std::move(name), std::nullopt, std::move(field_definitions)};
}

class EntityTypeServiceTest : public support::MigratedDatabase {
protected:
    UserId user() const { return UserId(uuid(kUser)); }

    UserId other_user() {
        std::string id = value("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
        return UserId(uuid(id));
    }

    models::EntityType create(std::string name, json field_definitions,
                              std::optional<UserId> owner = std::nullopt) {
        auto created = create_entity_type(pool(), owner.value_or(user()),
                                          request(std::move(name), field_definitions), std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created.value_or(models::EntityType{});
    }

    // A type that keeps its rows in custom_entity_rows, as types made before
    // native tables do; table_name may also name a table that is not there.
    Uuid insert_type(std::string_view name, const UserId& owner,
                     std::optional<std::string> table_name = std::nullopt) {
        return uuid(
            value("INSERT INTO custom_entity_types (user_id, name, table_name) VALUES ($1, $2, $3) RETURNING "
                  "entity_type_id",
                  owner.value, name, table_name));
    }

    void insert_shared_rows(const Uuid& type, const UserId& owner, int count) {
        for (int index = 0; index < count; ++index)
            sql("INSERT INTO custom_entity_rows (entity_type_id, user_id) VALUES ($1, $2)", type,
                owner.value);
    }

    void insert_native_rows(const std::string& table, const UserId& owner, int count) {
        for (int index = 0; index < count; ++index)
            sql("INSERT INTO " + table + " (user_id) VALUES ($1)", owner.value);
    }

    std::vector<std::string> columns_of(const std::string& table) {
        std::vector<std::string> columns;
        for (const auto& row : sql("SELECT column_name FROM information_schema.columns WHERE table_name = $1 "
                                   "ORDER BY ordinal_position",
                                   table)
                                   .rows())
            columns.push_back(row.text(0).value_or(""));
        return columns;
    }

    std::string count(std::string_view statement) { return value(statement); }

    json stored_options(const Uuid& type, std::string_view field_name) {
        auto definitions = json::parse(
            value("SELECT field_definitions FROM custom_entity_types WHERE entity_type_id = $1", type));
        for (const auto& definition : definitions)
            if (definition["name"] == field_name) return definition.value("options", json());
        ADD_FAILURE() << "no field " << field_name;
        return {};
    }
};

TEST_F(EntityTypeServiceTest, CreationMakesTheNativeTableAndRecordsIt) {
    auto created = create("Projects", json::array({
                                          field("Title", "number"),
                                          field("Order", "select", {{"options", {"a", "it's"}}}),
                                          field("Due date", "date", {{"required", true}}),
                                          field("Title", "text"),
                                          field("uid", "uid", {{"default_column", true}}),
                                      }));
    ASSERT_TRUE(created.table_name);
    EXPECT_EQ(*created.table_name, "et_" + created.entity_type_id.to_string().substr(0, 8));
    EXPECT_EQ(created.row_count, 0);

    // The later of two definitions of a name wins, at its own position; a
    // system-managed field gets no column.
    auto names = json::array();
    for (const auto& definition : created.field_definitions) names.push_back(definition["name"]);
    EXPECT_EQ(names, json({"Order", "Due date", "Title", "uid"}));
    EXPECT_EQ(columns_of(*created.table_name),
              (std::vector<std::string>{"row_id", "user_id", "order", "due_date", "title", "field_metadata",
                                        "document", "source", "created_at", "updated_at"}));

    // The table takes rows and keeps the select's value check.
    sql("INSERT INTO " + *created.table_name +
            " (user_id, \"order\", due_date, title) VALUES ($1, 'it''s', now(), 'x')",
        kUser);
    EXPECT_EQ(count("SELECT count(*) FROM pg_constraint WHERE conrelid = '" + *created.table_name +
                    "'::regclass AND contype = 'c'"),
              "1");

    auto read = get_entity_type(pool(), user(), EntityTypeId(created.entity_type_id));
    ASSERT_TRUE(read) << read.error().fmt();
    EXPECT_EQ(record::write(*read), record::write(created));
    auto read_other_way = get_entity_type_or_not_found(pool(), EntityTypeId(created.entity_type_id), user());
    ASSERT_TRUE(read_other_way) << read_other_way.error().fmt();
    EXPECT_EQ(record::write(*read_other_way), record::write(created));

    auto history =
        sql("SELECT change_type, change_data, source, sync_status FROM entity_type_change_history "
            "WHERE entity_type_id = $1",
            created.entity_type_id);
    ASSERT_EQ(history.size(), 1);
    auto entry = history.row(0);
    EXPECT_EQ(entry.text("change_type").value_or(""), "create");
    EXPECT_EQ(entry.text("source").value_or(""), "user");
    EXPECT_EQ(entry.text("sync_status").value_or(""), "pending");
    EXPECT_EQ(json::parse(entry.text("change_data").value_or("null")),
              json({{"name", "Projects"},
                    {"description", nullptr},
                    {"field_definitions", created.field_definitions},
                    {"group_id", nullptr},
                    {"table_name", *created.table_name}}));
}

TEST_F(EntityTypeServiceTest, AnotherUsersTypeReadsLikeAMissingOne) {
    auto stranger = other_user();
    auto theirs = create("Theirs", json::array({field("Name", "text")}), stranger);

    for (const auto& id : {theirs.entity_type_id, Uuid::new_v4()}) {
        auto read = get_entity_type(pool(), user(), EntityTypeId(id));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), error::ErrorKind::NotFound);
        EXPECT_EQ(read.error().message(), "not found");
    }
    auto listed = list_entity_types_with_counts(pool(), user());
    ASSERT_TRUE(listed) << listed.error().fmt();
    EXPECT_TRUE(listed->empty());
}

TEST_F(EntityTypeServiceTest, ListCountsEachTypesRowsWhereItKeepsThem) {
    auto stranger = other_user();
    // Native types with 0 to 5 of the user's rows, all counted by one
    // statement, so the counts have to be matched back to their types.
    std::vector<models::EntityType> natives;
    for (int index = 0; index <= 5; ++index) {
        natives.push_back(create("N" + std::to_string(index), json::array()));
        insert_native_rows(*natives.back().table_name, user(), index);
        insert_native_rows(*natives.back().table_name, stranger, 2);
    }
    // A native type's leftover rows in the shared table are not its rows.
    insert_shared_rows(natives[1].entity_type_id, user(), 4);

    auto legacy = insert_type("Legacy", user());
    insert_shared_rows(legacy, user(), 2);
    insert_shared_rows(legacy, stranger, 3);
    insert_type("Empty legacy", user());
    auto missing_table = insert_type("Missing table", user(), "et_0badf00d");
    auto foreign_table = insert_type("Foreign table", user(), "users");
    create("Stranger's", json::array(), stranger);

    support::LogCapture log;
    auto listed = list_entity_types_with_counts(pool(), user());
    ASSERT_TRUE(listed) << listed.error().fmt();

    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const auto& type : *listed) counts.emplace_back(type.name, type.row_count);
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::int64_t>>{{"Empty legacy", 0},
                                                                         {"Foreign table", 0},
                                                                         {"Legacy", 2},
                                                                         {"Missing table", 0},
                                                                         {"N0", 0},
                                                                         {"N1", 1},
                                                                         {"N2", 2},
                                                                         {"N3", 3},
                                                                         {"N4", 4},
                                                                         {"N5", 5}}));

    // One warning for each type whose count failed, naming the type.
    EXPECT_EQ(log.count(log::Level::Warn, "row-count: native count failed for type "), 2) << log.dump();
    EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget,
                             "row-count: native count failed for type " + missing_table.to_string() +
                                 ": its table et_0badf00d does not exist"))
        << log.dump();
    EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget,
                             "row-count: native count failed for type " + foreign_table.to_string() + ": "))
        << log.dump();
}

TEST_F(EntityTypeServiceTest, RefusedCreationLeavesNothingBehind) {
    // Definitions that could not give every field its column are refused
    // before anything is written.
    const std::vector<std::pair<const char*, json>> refused_definitions = {
        {"not a list", {{"name", "Title"}}},
        {"a text", "Title"},
        {"null", nullptr},
        {"unknown field type", json::array({field("Title", "text"), field("Size", "huge")})},
        {"an element without a name", json::array({{{"field_type", "text"}, {"required", false}}})},
        {"an empty name", json::array({field("Title", "text"), field("", "text")})},
        {"a blank name", json::array({field(" \t", "text")})},
        {"two fields, one column", json::array({field("Title", "text"), field("title", "number")})},
    };
    for (const auto& [label, field_definitions] : refused_definitions) {
        auto created = create_entity_type(pool(), user(), request("Broken", field_definitions), std::nullopt);
        ASSERT_FALSE(created) << label;
        EXPECT_EQ(created.error().kind(), error::ErrorKind::BadRequest)
            << label << ": " << created.error().fmt();
    }

    // A statement that fails once the table exists (its trigger, whose
    // function is gone here) takes the table back together with the type row.
    sql("DROP FUNCTION trigger_set_updated_at() CASCADE");
    auto created = create_entity_type(
        pool(), user(), request("Late failure", json::array({field("Title", "text")})), std::nullopt);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), error::ErrorKind::Internal);
    EXPECT_TRUE(created.error().message().starts_with("Failed to create native table et_"))
        << created.error().message();

    EXPECT_EQ(count("SELECT count(*) FROM custom_entity_types"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'et\\_%'"), "0");
    EXPECT_EQ(count("SELECT count(*) FROM entity_type_change_history"), "0");
}

TEST_F(EntityTypeServiceTest, ReferenceFieldsGetForeignKeysOnlyWhereTheDatabaseAllowsThem) {
    auto target = create("Target", json::array({field("Name", "text")}));
    auto legacy = insert_type("Legacy", user());
    auto ghost = insert_type("Ghost", user(), "et_0badf00d");

    support::LogCapture log;
    auto created = create(
        "Links",
        json::array({
            field("To target", "text", {{"reference_entity_type_id", target.entity_type_id.to_string()}}),
            field("To legacy", "text", {{"reference_entity_type_id", legacy.to_string()}}),
            field("To ghost", "text", {{"reference_entity_type_id", ghost.to_string()}}),
        }));
    ASSERT_TRUE(created.table_name);

    // The refused key toward the missing table is skipped without undoing the
    // creation or the key that the database accepted.
    EXPECT_EQ(
        count("SELECT string_agg(conname, ',') FROM pg_constraint WHERE contype = 'f' AND conrelid = '" +
              *created.table_name + "'::regclass"),
        "fk_" + *created.table_name + "_to_target");
    EXPECT_EQ(log.count(log::Level::Debug, "FK constraint skipped for " + *created.table_name + ": "), 1)
        << log.dump();
    EXPECT_TRUE(log.contains(log::Level::Info, kLogTarget,
                             "Created native table " + *created.table_name + " for entity type Links (" +
                                 created.entity_type_id.to_string() + ")"))
        << log.dump();
}

TEST_F(EntityTypeServiceTest, OptionGrowthAppendsNewTextsOfOpenSelects) {
    const json fields = json::array({
        field("Priority", "select", {{"options", {"Low", "High"}}, {"allow_new_options", true}}),
        field("Free", "select", {{"allow_new_options", true}}),
        field("Closed", "select", {{"options", {"a"}}, {"allow_new_options", false}}),
        field("Labels", "multi_select", {{"options", {"x"}}, {"allow_new_options", true}}),
    });
    struct Case {
        const char* label;
        json data;
        json priority;  // the stored options afterwards
        json free;
        int history;  // "update" entries written
    };
    const std::vector<Case> cases = {
        {"a trimmed new text", {{"Priority", "  Urgent \n"}}, {"Low", "High", "Urgent"}, json::array(), 1},
        {"a case variant is new", {{"Priority", "low"}}, {"Low", "High", "low"}, json::array(), 1},
        {"two fields in one row", {{"Priority", "Mid"}, {"Free", "X"}}, {"Low", "High", "Mid"}, {"X"}, 1},
        {"an existing option", {{"Priority", "High"}}, {"Low", "High"}, nullptr, 0},
        {"blanks only", {{"Priority", "   "}}, {"Low", "High"}, nullptr, 0},
        {"not texts", {{"Priority", 3}, {"Free", json::array({"X"})}}, {"Low", "High"}, nullptr, 0},
        {"closed and multi selects", {{"Closed", "b"}, {"Labels", "y"}}, {"Low", "High"}, nullptr, 0},
        {"data not an object", json::array({"Urgent"}), {"Low", "High"}, nullptr, 0},
    };
    auto parsed = models::entity_type::parse_field_definitions(fields);
    ASSERT_TRUE(parsed);
    for (const auto& test : cases) {
        auto type = create(test.label, fields);
        auto grown =
            update_field_definitions(pool(), user(), EntityTypeId(type.entity_type_id), *parsed, test.data);
        ASSERT_TRUE(grown) << test.label << ": " << grown.error().fmt();
        EXPECT_EQ(stored_options(type.entity_type_id, "Priority"), test.priority) << test.label;
        EXPECT_EQ(stored_options(type.entity_type_id, "Free"), test.free) << test.label;
        EXPECT_EQ(stored_options(type.entity_type_id, "Closed"), json({"a"})) << test.label;
        EXPECT_EQ(stored_options(type.entity_type_id, "Labels"), json({"x"})) << test.label;
        EXPECT_EQ(count("SELECT count(*) FROM entity_type_change_history WHERE change_type = 'update' AND "
                        "entity_type_id = '" +
                        type.entity_type_id.to_string() + "'"),
                  std::to_string(test.history))
            << test.label;
    }

    auto gone = update_field_definitions(pool(), user(), EntityTypeId(Uuid::new_v4()), *parsed,
                                         {{"Priority", "Urgent"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), error::ErrorKind::NotFound);
}

TEST_F(EntityTypeServiceTest, OptionGrowthLiftsTheValueCheckOfAFormerlyClosedSelect) {
    auto type = create("Tickets", json::array({field("Status", "select", {{"options", {"open"}}})}));
    // The select is opened later (as an update of the type would do); its
    // column still carries the check made for the closed list.
    sql("UPDATE custom_entity_types SET field_definitions = jsonb_set(field_definitions, "
        "'{0,allow_new_options}', "
        "'true') WHERE entity_type_id = $1",
        type.entity_type_id);
    auto fields = models::entity_type::parse_field_definitions(json::parse(value(
        "SELECT field_definitions FROM custom_entity_types WHERE entity_type_id = $1", type.entity_type_id)));
    ASSERT_TRUE(fields);

    auto grown = update_field_definitions(pool(), user(), EntityTypeId(type.entity_type_id), *fields,
                                          {{"Status", "closed"}});
    ASSERT_TRUE(grown) << grown.error().fmt();
    EXPECT_EQ(stored_options(type.entity_type_id, "Status"), json({"open", "closed"}));
    sql("INSERT INTO " + *type.table_name + " (user_id, status) VALUES ($1, 'closed')", kUser);
    EXPECT_EQ(count("SELECT count(*) FROM " + *type.table_name), "1");
}

TEST_F(EntityTypeServiceTest, ConcurrentOptionGrowthsAllSurvive) {
    auto type =
        create("Tasks",
               json::array({field("Status", "select", {{"options", {"Low"}}, {"allow_new_options", true}})}));
    // Every writer holds the same stale copy of the definitions.
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    ASSERT_TRUE(fields);

    constexpr int kWriters = 8;
    std::vector<Result<void>> outcomes(kWriters);
    {
        std::vector<std::jthread> writers;
        for (int index = 0; index < kWriters; ++index) {
            writers.emplace_back([&, index] {
                outcomes[index] =
                    update_field_definitions(pool(), user(), EntityTypeId(type.entity_type_id), *fields,
                                             {{"Status", "Option " + std::to_string(index)}});
            });
        }
    }
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error().fmt();

    auto options = stored_options(type.entity_type_id, "Status").get<std::vector<std::string>>();
    EXPECT_EQ(options.front(), "Low");
    std::ranges::sort(options);
    std::vector<std::string> expected{"Low"};
    for (int index = 0; index < kWriters; ++index) expected.push_back("Option " + std::to_string(index));
    std::ranges::sort(expected);
    EXPECT_EQ(options, expected);
}

TEST_F(EntityTypeServiceTest, HistoryTakesOnlyTheKnownChangeTypes) {
    auto type = EntityTypeId(Uuid::new_v4());
    {
        auto connection = pool().acquire();
        ASSERT_TRUE(connection);
        for (std::string_view change_type : {"create", "update", "delete", "add_column", "rename_column"})
            EXPECT_TRUE(record_type_change(**connection, type, user(), change_type, json::object())) << change_type;
        auto refused = record_type_change(**connection, type, user(), "rename", json::object());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), error::ErrorKind::Database);
    }
    EXPECT_EQ(count("SELECT count(*) FROM entity_type_change_history"), "5");
}

TEST_F(EntityTypeServiceTest, DecodingNamesTheColumnThatFails) {
    auto type = create("Decoded", json::array());
    struct Case {
        std::string replaced;
        std::string by;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"user_id,", "'nope'::text AS user_id,", "error occurred while decoding column \"user_id\": "},
        {" name,", "", "error occurred while decoding column \"name\": "},
        {"validity_window,", "'{' AS validity_window,",
         "error occurred while decoding column \"validity_window\": "},
    };
    for (const auto& test : cases) {
        auto columns = entity_type_columns();
        columns.replace(columns.find(test.replaced), test.replaced.size(), test.by);
        auto result = sql("SELECT " + columns + " FROM custom_entity_types WHERE entity_type_id = $1",
                          type.entity_type_id);
        ASSERT_EQ(result.size(), 1);
        auto decoded = entity_type_from_row(result.row(0));
        ASSERT_FALSE(decoded) << test.replaced;
        EXPECT_EQ(decoded.error().kind(), error::ErrorKind::Database);
        EXPECT_TRUE(decoded.error().message().starts_with(test.message_start)) << decoded.error().message();
    }
}

}  // namespace
