// Changing entity types that hold rows, on a real PostgreSQL: the native
// table follows the field list by column, a field's changed kind converts its
// stored values (or is refused), added fields get their column, and every
// writer of a type's field list keeps the others' changes.

#include "entities/entity_type_update.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using support::uuid;
using support::field;

using namespace orvel_backend;
using namespace orvel_backend::services::entity_type_service;
using nlohmann::json;
namespace rows = orvel_backend::services::entity_row_service;

constexpr std::string_view kUser = support::kDefaultUserId;

models::FieldDefinition definition(const json& value) {
    auto read = models::entity_type::read_field_definition(value);
    EXPECT_TRUE(read) << value.dump();
    return read.value_or(models::FieldDefinition{});
}

models::UpdateEntityTypeRequest new_fields(json field_definitions) {
    models::UpdateEntityTypeRequest request;
    request.field_definitions = std::move(field_definitions);
    return request;
}

class EntityTypeUpdateTest : public support::MigratedDatabase {
protected:
    UserId user() const { return UserId(uuid(kUser)); }

    models::EntityType create(std::string name, json field_definitions) {
        auto created = create_entity_type(pool(), user(), {std::move(name), std::nullopt, field_definitions},
                                          std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created.value_or(models::EntityType{});
    }

    void add_row(const models::EntityType& type, json data) {
        auto created = rows::create_row(pool(), user(), EntityTypeId(type.entity_type_id),
                                        {std::move(data), {}}, "user");
        EXPECT_TRUE(created) << created.error().fmt();
    }

    // The type's rows' data, oldest first.
    std::vector<json> row_data(const models::EntityType& type) {
        auto listed = rows::list_rows(pool(), user(), EntityTypeId(type.entity_type_id));
        EXPECT_TRUE(listed) << listed.error().fmt();
        std::vector<json> data;
        if (listed)
            for (auto it = listed->rbegin(); it != listed->rend(); ++it) data.push_back(it->data);
        return data;
    }

    std::map<std::string, std::string> columns_of(const std::string& table) {
        std::map<std::string, std::string> columns;
        for (const auto& row :
             sql("SELECT column_name::text, data_type::text FROM information_schema.columns "
                 "WHERE table_name = $1",
                 table)
                 .rows())
            columns[row.text(0).value_or("")] = row.text(1).value_or("");
        return columns;
    }

    json stored_definitions(const models::EntityType& type) {
        return json::parse(
            value("SELECT field_definitions FROM custom_entity_types WHERE entity_type_id = $1",
                  type.entity_type_id));
    }

    models::EntityType update(const models::EntityType& type,
                              const models::UpdateEntityTypeRequest& request) {
        auto updated = update_entity_type(pool(), user(), EntityTypeId(type.entity_type_id), request);
        EXPECT_TRUE(updated) << updated.error().fmt();
        return updated.value_or(models::EntityType{});
    }

    void expect_refused(const models::EntityType& type, const models::UpdateEntityTypeRequest& request,
                        std::string_view message_start) {
        auto before_definitions = stored_definitions(type);
        auto before_columns = columns_of(*type.table_name);
        auto updated = update_entity_type(pool(), user(), EntityTypeId(type.entity_type_id), request);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().kind(), error::ErrorKind::BadRequest) << updated.error().fmt();
        EXPECT_TRUE(updated.error().message().starts_with(message_start)) << updated.error().message();
        EXPECT_EQ(stored_definitions(type), before_definitions);
        EXPECT_EQ(columns_of(*type.table_name), before_columns);
    }
};

TEST_F(EntityTypeUpdateTest, RenamingOnlyTheLetterCaseKeepsTheColumnAndItsValues) {
    auto type = create("Books", json::array({field("Title", "text"), field("Pages", "integer")}));
    add_row(type, {{"Title", "Dune"}, {"Pages", 412}});

    auto updated = update(type, new_fields(json::array({field("title", "text"), field("Pages", "integer")})));
    EXPECT_EQ(updated.field_definitions[0]["name"], "title");
    EXPECT_TRUE(columns_of(*type.table_name).contains("title"));
    EXPECT_EQ(row_data(type), std::vector<json>({{{"title", "Dune"}, {"Pages", 412}}}));
}

TEST_F(EntityTypeUpdateTest, AFieldLeftOutLosesItsColumnAndANewOneGetsOne) {
    auto type = create("Books", json::array({field("Title", "text"), field("Notes", "text")}));
    add_row(type, {{"Title", "Dune"}, {"Notes", "classic"}});

    update(type, new_fields(json::array({field("Title", "text"), field("Rating", "number")})));
    auto columns = columns_of(*type.table_name);
    EXPECT_FALSE(columns.contains("notes"));
    EXPECT_EQ(columns["rating"], "double precision");
    EXPECT_EQ(row_data(type), std::vector<json>({{{"Title", "Dune"}}}));
}

TEST_F(EntityTypeUpdateTest, ASelectsNewOptionsAndNewKindAreNotHeldBackByItsOldCheck) {
    auto type = create("Tasks", json::array({field("Priority", "select", {{"options", {"Low", "High"}}}),
                                             field("Stage", "select", {{"options", {"Open"}}})}));
    add_row(type, {{"Priority", "Low"}, {"Stage", "Open"}});

    update(type,
           new_fields(json::array({field("Priority", "select", {{"options", {"Low", "High", "Urgent"}}}),
                                   field("Stage", "text")})));
    add_row(type, {{"Priority", "Urgent"}, {"Stage", "Review"}});
    EXPECT_EQ(row_data(type), std::vector<json>({{{"Priority", "Low"}, {"Stage", "Open"}},
                                                 {{"Priority", "Urgent"}, {"Stage", "Review"}}}));
}

// Each case is a field of one type holding one value; one update changes
// every field's kind, and each value reads back as its new kind gives it (a
// value that did not convert is NULL, which a row leaves out).
TEST_F(EntityTypeUpdateTest, AChangedKindConvertsTheStoredValues) {
    struct Case {
        const char* from;
        const char* to;
        json value;
        json expected;
    };
    const std::vector<Case> cases = {
        {"text", "number", "12.5", 12.5},
        {"text", "number", "1e3", 1000.0},
        {"text", "number", "abc", nullptr},
        {"text", "number", " 7", nullptr},
        {"text", "integer", "41.5", 42},
        {"number", "text", 12.5, "12.5"},
        {"number", "text", 3.0, "3.0"},
        {"number", "integer", -2.5, -3},
        {"number", "integer", 1e12, nullptr},
        {"integer", "number", 42, 42.0},
        {"integer", "text", 42, "42"},
        {"currency", "integer", 19.99, 20},
        {"number", "currency", 12.345, "12.35"},
        {"boolean", "text", true, "true"},
        {"text", "boolean", "FALSE", false},
        {"text", "boolean", "maybe", nullptr},
        {"date", "datetime", "2024-03-01", "2024-03-01T00:00:00+00:00"},
        {"datetime", "date", "2024-03-01T23:30:00+00:00", "2024-03-01"},
        {"datetime", "text", "2024-03-01T10:20:30.250+00:00", "2024-03-01T10:20:30.250+00:00"},
        {"text", "date", "2024-02-29", "2024-02-29"},
        {"text", "date", "2024-02-30", nullptr},
        {"text", "datetime", "2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00+00:00"},
        {"text", "datetime", "2024-03-01", "2024-03-01T00:00:00+00:00"},
        {"duration", "text", "100:30:05", "100:30:05"},
        {"text", "duration", "1:30:00", "1:30:00"},
        {"text", "duration", "90 minutes", nullptr},
        {"time", "text", "09:15:00", "09:15:00"},
        {"multi_select", "text", json::array({"a", "b \"c\""}), R"(["a","b \"c\""])"},
        {"text", "tags", "urgent", json::array({"urgent"})},
        {"json", "tags", json::array({"x", "y"}), json::array({"x", "y"})},
        {"json", "number", "2.5", 2.5},
        {"number", "json", 2.5, 2.5},
        {"text", "email", "a@example.com", "a@example.com"},
        {"text", "uid", "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"text", "uid", "not an id", nullptr},
    };
    auto old_fields = json::array({field("Case", "integer")});
    auto new_list = json::array({field("Case", "integer")});
    for (std::size_t index = 0; index < cases.size(); ++index) {
        auto name = "Value " + std::to_string(index);
        old_fields.push_back(field(name, cases[index].from));
        new_list.push_back(field(name, cases[index].to));
    }
    auto type = create("Conversions", old_fields);
    for (std::size_t index = 0; index < cases.size(); ++index)
        add_row(type, {{"Case", index}, {"Value " + std::to_string(index), cases[index].value}});

    update(type, new_fields(new_list));
    auto data = row_data(type);
    ASSERT_EQ(data.size(), cases.size());
    for (const auto& row : data) {
        auto index = row["Case"].get<std::size_t>();
        const auto& test = cases[index];
        auto name = "Value " + std::to_string(index);
        EXPECT_EQ(row.value(name, json()).dump(), test.expected.dump())
            << test.from << " -> " << test.to << " of " << test.value.dump();
    }
}

TEST_F(EntityTypeUpdateTest, AKindWithoutAConversionIsRefusedWhileTheColumnHoldsValues) {
    auto type = create("Trips", json::array({field("Start", "date"), field("Spot", "geo_point")}));
    add_row(type, {{"Start", "2024-03-01"}, {"Spot", {{"lat", 1.5}, {"lng", 2.5}}}});

    expect_refused(type, new_fields(json::array({field("Start", "number"), field("Spot", "geo_point")})),
                   "Field 'Start' cannot change from date to number");
    expect_refused(type, new_fields(json::array({field("Start", "date"), field("Spot", "date")})),
                   "Field 'Spot' cannot change from geo_point to date");
    EXPECT_EQ(row_data(type),
              std::vector<json>({{{"Start", "2024-03-01"}, {"Spot", {{"lat", 1.5}, {"lng", 2.5}}}}}));

    // Without values there is nothing to lose: the column takes the new kind.
    auto empty = create("Plans", json::array({field("Start", "date")}));
    update(empty, new_fields(json::array({field("Start", "number")})));
    EXPECT_EQ(columns_of(*empty.table_name)["start"], "double precision");
}

TEST_F(EntityTypeUpdateTest, ARefusedListChangesNothing) {
    auto type = create("Books", json::array({field("Title", "text"), field("Notes", "text")}));
    add_row(type, {{"Title", "Dune"}, {"Notes", "classic"}});
    struct Case {
        const char* what;
        json field_definitions;
        std::optional<std::string> primary_geo_field;
        std::string_view message_start;
    };
    for (const auto& test : std::vector<Case>{
             {"not a list", {{"name", "Title"}}, {}, "Invalid field_definitions"},
             {"an element without a kind",
              json::array({{{"name", "Title"}}}),
              {},
              "Invalid field_definitions"},
             {"an empty name", json::array({field(" ", "text")}), {}, "Invalid field_definitions"},
             {"two fields on one column",
              json::array({field("Due Date", "date"), field("due_date", "text")}),
              {},
              "Fields 'Due Date' and 'due_date' would share the column 'due_date'"},
             {"a geo setting on a text field", json::array({field("Title", "text")}), "Title",
              "primary_geo_field 'Title' is not a geo field"},
         }) {
        SCOPED_TRACE(test.what);
        auto request = new_fields(test.field_definitions);
        if (test.primary_geo_field)
            request.primary_geo_field = std::optional<std::string>(test.primary_geo_field);
        expect_refused(type, request, test.message_start);
    }
    EXPECT_EQ(row_data(type), std::vector<json>({{{"Title", "Dune"}, {"Notes", "classic"}}}));
}

TEST_F(EntityTypeUpdateTest, AStoredListThatDoesNotReadIsNeverReplacedByAnAddedField) {
    auto type = create("Books", json::array({field("Title", "text")}));
    sql("UPDATE custom_entity_types SET field_definitions = '{\"Title\": \"text\"}' WHERE entity_type_id = "
        "$1",
        type.entity_type_id);
    auto added = apply_field_definition_change(pool(), user(), EntityTypeId(type.entity_type_id),
                                               definition(field("Notes", "text")));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(stored_definitions(type), json({{"Title", "text"}}));
    EXPECT_FALSE(columns_of(*type.table_name).contains("notes"));
}

TEST_F(EntityTypeUpdateTest, AnAddedFieldMustNotCollideWithAnExistingOne) {
    auto type = create("Tasks", json::array({field("status", "text"), field("due_date", "date")}));
    for (auto [name, existing] :
         std::vector<std::pair<std::string, std::string>>{{"Status", "status"}, {"Due Date", "due_date"}}) {
        auto added = apply_field_definition_change(pool(), user(), EntityTypeId(type.entity_type_id),
                                                   definition(field(name, "text")));
        ASSERT_FALSE(added) << name;
        EXPECT_EQ(
            added.error().message(),
            "Field '" + name + "' already exists on this entity type (collides with '" + existing + "').");
    }
    EXPECT_EQ(stored_definitions(type).size(), 2u);
}

TEST_F(EntityTypeUpdateTest, AnAddedReferenceFieldGetsItsColumnForeignKeyAndRelationship) {
    auto people = create("People", json::array({field("Name", "text")}));
    auto tasks = create("Tasks", json::array({field("Title", "text")}));
    add_row(tasks, {{"Title", "Write"}});
    auto owner = field("Owner", "text",
                       {{"reference_entity_type_id", people.entity_type_id.to_string()},
                        {"reference_cardinality", "one_to_many"}});
    auto added =
        apply_field_definition_change(pool(), user(), EntityTypeId(tasks.entity_type_id), definition(owner));
    ASSERT_TRUE(added) << added.error().fmt();
    EXPECT_EQ(added->field_definitions.back(), owner);
    EXPECT_EQ(columns_of(*tasks.table_name)["owner"], "uuid");
    EXPECT_EQ(value("SELECT count(*) FROM pg_constraint WHERE contype = 'f' AND conrelid = to_regclass($1)",
                    *tasks.table_name),
              "1");
    EXPECT_EQ(value("SELECT relationship_type || '/' || parent_side FROM custom_entity_relationships "
                    "WHERE source_entity_type_id = $1 AND name = 'Owner'",
                    tasks.entity_type_id),
              "one_to_many/target");
    EXPECT_EQ(
        json::parse(value("SELECT change_data FROM entity_type_change_history WHERE entity_type_id = $1 "
                          "AND change_type = 'add_column'",
                          tasks.entity_type_id)),
        json({{"field", owner}}));
}

TEST_F(EntityTypeUpdateTest, ReservedWordFieldNamesSurviveEveryChange) {
    auto type = create(
        "Keywords", json::array({field("Order", "text"), field("User", "integer"), field("Select", "text")}));
    add_row(type, {{"Order", "1"}, {"User", 7}, {"Select", "yes"}});

    // Order changes kind, User stays, Select goes, Group comes.
    update(type, new_fields(json::array(
                     {field("Order", "number"), field("User", "integer"), field("Group", "text")})));
    auto added = apply_field_definition_change(pool(), user(), EntityTypeId(type.entity_type_id),
                                               definition(field("Limit", "text")));
    ASSERT_TRUE(added) << added.error().fmt();
    add_row(type, {{"Order", 2}, {"User", 8}, {"Group", "g"}, {"Limit", "10"}});
    EXPECT_EQ(row_data(type), std::vector<json>({
                                  {{"Order", 1.0}, {"User", 7}},
                                  {{"Order", 2.0}, {"User", 8}, {"Group", "g"}, {"Limit", "10"}},
                              }));

    ASSERT_TRUE(delete_entity_type(pool(), user(), EntityTypeId(type.entity_type_id)));
    EXPECT_EQ(value("SELECT to_regclass($1)::text", *type.table_name), "");
    EXPECT_EQ(
        value("SELECT count(*) FROM custom_entity_types WHERE entity_type_id = $1", type.entity_type_id),
        "0");
}

// Option growth, field additions and updates of one type run at once; each
// reads the stored list under the type's row lock, so none loses another's
// change.
TEST_F(EntityTypeUpdateTest, ConcurrentWritersOfTheFieldListKeepEachOthersChanges) {
    auto type = create(
        "Tickets",
        json::array({field("Status", "select", {{"allow_new_options", true}, {"options", json::array()}})}));
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions).value();
    constexpr int kRounds = 12;
    {
        std::vector<std::jthread> writers;
        writers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto grown =
                    update_field_definitions(pool(), user(), EntityTypeId(type.entity_type_id), fields,
                                             {{"Status", "option " + std::to_string(round)}});
                EXPECT_TRUE(grown) << grown.error().fmt();
            }
        });
        writers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto added = apply_field_definition_change(
                    pool(), user(), EntityTypeId(type.entity_type_id),
                    definition(field("Extra " + std::to_string(round), "text")));
                EXPECT_TRUE(added) << added.error().fmt();
            }
        });
        writers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                models::UpdateEntityTypeRequest request;
                request.name = "Tickets " + std::to_string(round);
                request.default_view_mode = std::optional<std::string>("table");
                auto updated = update_entity_type(pool(), user(), EntityTypeId(type.entity_type_id), request);
                EXPECT_TRUE(updated) << updated.error().fmt();
            }
        });
    }
    auto stored = models::entity_type::parse_field_definitions(stored_definitions(type)).value();
    ASSERT_EQ(stored.size(), 1u + kRounds);
    ASSERT_TRUE(stored[0].options);
    EXPECT_EQ(stored[0].options->size(), static_cast<std::size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round)
        EXPECT_TRUE(models::entity_type::find_field_by_name(stored, "Extra " + std::to_string(round)))
            << round;
    EXPECT_EQ(value("SELECT name FROM custom_entity_types WHERE entity_type_id = $1", type.entity_type_id),
              "Tickets " + std::to_string(kRounds - 1));
}

}  // namespace
