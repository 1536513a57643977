#include "entities/field_rename.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/pool.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using support::uuid;
using support::field;

using namespace orvel_backend;
using namespace orvel_backend::services::entity_type_service;
using error::ErrorKind;
using nlohmann::json;

constexpr std::string_view kUser = support::kDefaultUserId;

// One type "Task" with rows in its own table and something pointing at
// almost every one of its fields: price is held by things a rename cannot
// rewrite, status by things it rewrites.
struct Workspace {
    Uuid task;
    Uuid person;
    Uuid project;
    std::string table;
};

class FieldRenameTest : public support::MigratedDatabase {
protected:
    UserId user() const { return UserId(uuid(kUser)); }

    models::EntityType create(std::string name, json field_definitions) {
        auto created = create_entity_type(
            pool(), user(), {std::move(name), std::nullopt, std::move(field_definitions)}, std::nullopt);
        EXPECT_TRUE(created) << created.error().fmt();
        return created.value_or(models::EntityType{});
    }

    Workspace workspace() {
        auto task = create(
            "Task",
            json::array({
                field("Title", "text"),
                field("status", "select", {{"options", {"open", "done"}}}),
                field("price", "number"),
                field("total", "number", {{"formula", "price * 2"}}),
                field("category", "select", {{"options", {"a"}}, {"allow_new_options", true}}),
                field("note", "text",
                      {{"visible_when", {{"field", "status"}, {"operator", "equals"}, {"value", "open"}}}}),
                field("due_date", "date"),
                field("starts", "date"),
                field("ends", "date"),
                field("site", "geo_point"),
                field("Order", "text"),
                field("uid", "uid", {{"default_column", true}}),
            }));
        auto person = create("Person", json::array({field("name", "text"), field("status", "text")}));
        auto task_id = task.entity_type_id.to_string();
        auto person_id = person.entity_type_id.to_string();
        auto project = create(
            "Project",
            json::array({
                field("task", "text",
                      {{"reference_entity_type_id", task_id},
                       {"reference_target_field", "status"},
                       {"reference_display_field", "status"}}),
                field("lead", "text",
                      {{"reference_entity_type_id", person_id}, {"reference_display_field", "status"}}),
            }));
        Workspace space{task.entity_type_id, person.entity_type_id, project.entity_type_id, *task.table_name};

        // Settings that no creation request carries, and a reference of the
        // type to itself.
        sql("UPDATE custom_entity_types SET match_key_fields = ARRAY['price'], mcp_response_fields = "
            "ARRAY['price'], "
            "primary_geo_field = 'site', validity_window = '{\"from_field\": \"starts\", \"to_field\": "
            "\"ends\"}', "
            "field_definitions = field_definitions || $2::jsonb WHERE entity_type_id = $1",
            space.task,
            json::array(
                {field("parent", "text",
                       {{"reference_entity_type_id", task_id}, {"reference_display_field", "status"}})}));
        sql("INSERT INTO " + space.table + R"( (user_id, "title", "status", "order") VALUES )" +
                "($1, 'A', 'open', 'first'), ($1, 'B', 'done', 'second')",
            user().value);

        auto stranger = new_user();
        for (auto [owner, mappings] : std::initializer_list<std::pair<Uuid, json>>{
                 {user().value,
                  json::parse(R"([{"field_name": "price", "mapping_type": "fixed", "value": "1"}])")},
                 {user().value,
                  json::parse(
                      R"([{"field_name": "x", "mapping_type": "template", "value": "{{Task.price}}"}])")},
                 {user().value,
                  json::parse(R"([{"field_name": "unit_price", "mapping_type": "fixed", "value": "1"}])")},
                 {stranger,
                  json::parse(R"([{"field_name": "price", "mapping_type": "fixed", "value": "1"}])")},
             }) {
            sql("INSERT INTO prompt_templates (user_id, name, prompt_text, output_field_mappings) "
                "VALUES ($1, 'template', 'text', $2::jsonb)",
                owner, mappings);
        }
        for (auto [owner, config] : std::initializer_list<std::pair<Uuid, std::string_view>>{
                 {user().value, R"({"columns": ["price"]})"},
                 {user().value, R"({"sort": "dueXdate", "hidden": ["due-date"]})"},
                 {stranger, R"({"columns": ["price"]})"},
             }) {
            sql("INSERT INTO saved_views (user_id, context_key, name, config) VALUES ($1, 'entity', 'view', "
                "$2::jsonb)",
                owner, config);
        }
        return space;
    }

    std::string definitions_text(const Uuid& type) {
        return value("SELECT field_definitions::text FROM custom_entity_types WHERE entity_type_id = $1",
                     type);
    }

    models::entity_type::FieldDefinitions fields_of(const Uuid& type) {
        auto fields = models::entity_type::parse_field_definitions(json::parse(definitions_text(type)));
        EXPECT_TRUE(fields);
        return fields.value_or(models::entity_type::FieldDefinitions{});
    }

    std::string field_names(const Uuid& type) {
        std::string names;
        for (const auto& field : fields_of(type)) names += (names.empty() ? "" : ",") + field.name;
        return names;
    }

    void expect_refused(const Result<models::EntityType>& renamed, ErrorKind kind, std::string_view message) {
        ASSERT_FALSE(renamed) << "renamed";
        EXPECT_EQ(renamed.error().kind(), kind);
        EXPECT_EQ(renamed.error().message(), message);
    }
};

TEST_F(FieldRenameTest, EveryRewritableDependentFollowsTheRename) {
    auto space = workspace();
    auto task = space.task.to_string();
    auto project = space.project.to_string();
    sql("INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
        "relationship_type, name, foreign_key_field, origin) VALUES "
        "($1, $2, $3, 'many_to_many', 'task', 'status', 'field'), "  // from Project's reference field
        "($1, $3, $4, 'many_to_many', 'status', NULL, 'field'), "    // named after the renamed field
        "($1, $3, $4, 'many_to_many', 'owner', 'status', 'user'), "  // a user's, keyed by Task's field
        "($1, $3, $4, 'many_to_many', 'boss', 'status', 'field'), "  // keyed by Person's field
        "($1, $2, $4, 'many_to_many', 'lead', 'status', 'field')",
        user().value, space.project, space.task, space.person);
    sql("INSERT INTO notification_watch_rules (user_id, name, entity_type_id, field_name, target_value, "
        "channels) "
        "VALUES ($1, 'task done', $2, 'status', 'done', '[]'), ($1, 'person', $3, 'status', 'x', '[]')",
        user().value, space.task, space.person);
    sql("INSERT INTO entity_type_aggregates (user_id, entity_type_id, name, filter_expr) VALUES ($1, $2, "
        "'open', $3)",
        user().value, space.task, json::parse(R"({"type": "group", "children": [
            {"type": "condition", "field": "status", "value": "open"},
            {"type": "group", "logic": "or", "children": [
                {"type": "condition", "field": "status", "value": "done"},
                {"type": "condition", "field": "price", "operator": "greater_than", "value": 1}]}]})"));
    sql("INSERT INTO entity_type_view_settings (entity_type_id, user_id, column_reducers) VALUES ($1, $2, "
        "$3)",
        space.task, user().value, json::parse(R"({"status": ["count"], "price": ["sum"]})"));
    auto before = value("SELECT updated_at FROM custom_entity_types WHERE entity_type_id = $1", space.task);

    auto renamed = rename_field(pool(), user(), EntityTypeId(space.task), "status", "Stage");
    ASSERT_TRUE(renamed) << renamed.error().fmt();
    EXPECT_EQ(renamed->field_definitions, json::parse(definitions_text(space.task)));
    EXPECT_EQ(field_names(space.task),
              "Title,Stage,price,total,category,note,due_date,starts,ends,site,Order,uid,parent");

    struct Case {
        const char* dependent;
        std::string query;
        std::string expected;
    };
    auto reference = [](const std::string& type, const std::string& field, const char* attribute) {
        return "SELECT f->>'" + std::string(attribute) +
               "' FROM custom_entity_types, jsonb_array_elements(field_definitions) f "
               "WHERE entity_type_id = '" +
               type + "' AND f->>'name' = '" + field + "'";
    };
    // The relationships' names are unique in this workspace.
    auto relationship_key = [](const char* name) {
        return "SELECT foreign_key_field FROM custom_entity_relationships WHERE name = '" +
               std::string(name) + "'";
    };
    for (const auto& [dependent, query, expected] : std::vector<Case>{
             {"visibility condition", reference(task, "note", "visible_when"),
              R"({"field": "Stage", "value": "open", "operator": "equals"})"},
             {"own reference to itself", reference(task, "parent", "reference_display_field"), "Stage"},
             {"other type's target field", reference(project, "task", "reference_target_field"), "Stage"},
             {"other type's display field", reference(project, "task", "reference_display_field"), "Stage"},
             {"reference to a third type", reference(project, "lead", "reference_display_field"), "status"},
             {"field-made relationship's key", relationship_key("task"), "Stage"},
             {"user-made relationship's key", relationship_key("owner"), "Stage"},
             {"another type's key", relationship_key("boss"), "status"},
             {"third type's key", relationship_key("lead"), "status"},
             {"relationship named after the field",
              "SELECT count(*) FROM custom_entity_relationships WHERE name = 'Stage' AND "
              "source_entity_type_id = '" +
                  task + "'",
              "1"},
             {"watch rules", "SELECT string_agg(field_name, ',' ORDER BY name) FROM notification_watch_rules",
              "status,Stage"},
             {"aggregate filter",
              "SELECT jsonb_path_query_array(filter_expr, 'strict $.**.field')::text FROM "
              "entity_type_aggregates",
              R"(["Stage", "Stage", "price"])"},
             {"column reducers", "SELECT column_reducers::text FROM entity_type_view_settings",
              R"({"Stage": ["count"], "price": ["sum"]})"},
             {"native column values",
              R"(SELECT string_agg("stage", ',' ORDER BY "title") FROM )" + space.table, "open,done"},
             {"value check",
              "SELECT conname FROM pg_constraint WHERE conrelid = '" + space.table +
                  "'::regclass AND conname LIKE '%stage%'",
              space.table + "_stage_check"},
             {"history",
              "SELECT change_data::text FROM entity_type_change_history WHERE change_type = 'rename_column'",
              R"({"new_name": "Stage", "old_name": "status"})"},
             {"type stamped",
              "SELECT (updated_at > '" + before +
                  "')::text FROM custom_entity_types WHERE entity_type_id = '" + task + "'",
              "true"},
         }) {
        EXPECT_EQ(value(query), expected) << dependent;
    }
    // The closed select still refuses other values under its new column.
    auto conn = pool().acquire();
    ASSERT_TRUE(conn);
    EXPECT_FALSE((*conn)->execute("UPDATE " + space.table + R"( SET "stage" = 'nope')"));
}

TEST_F(FieldRenameTest, TypeSettingsNamingTheFieldFollowIt) {
    auto space = workspace();
    for (auto [old_name, new_name] : {std::pair{"starts", "Begins"}, {"site", "Place"}})
        ASSERT_TRUE(rename_field(pool(), user(), EntityTypeId(space.task), old_name, new_name)) << old_name;
    EXPECT_EQ(
        value("SELECT validity_window::text FROM custom_entity_types WHERE entity_type_id = $1", space.task),
        R"({"to_field": "ends", "from_field": "Begins"})");
    EXPECT_EQ(
        value("SELECT primary_geo_field FROM custom_entity_types WHERE entity_type_id = $1", space.task),
        "Place");
}

// What the user has to change by hand is named, all in one refusal, and the
// check that the agent runs alone gives the same answer as the rename.
TEST_F(FieldRenameTest, UnrewritableDependentsRefuseTheRenameNamingEach) {
    auto space = workspace();
    auto definitions = definitions_text(space.task);
    const std::string refusal =
        "Rename refused — the following dependents reference 'price':\n"
        "- field 'total' has a formula referencing 'price' — edit/remove the formula first\n"
        "- entity type's match_key_fields includes 'price' — remove it first\n"
        "- entity type's mcp_response_fields includes 'price' — remove it first\n"
        "- 2 prompt template(s) reference this field in output_field_mappings — clear the references first\n"
        "- 1 saved view(s) may reference this field (text-scan, may over-refuse) — clear or rename those "
        "manually first";

    auto checked = check_rename_dependents(pool(), user(), EntityTypeId(space.task), "price", "cost");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), refusal);
    expect_refused(rename_field(pool(), user(), EntityTypeId(space.task), "price", "cost"),
                   ErrorKind::BadRequest, refusal);

    EXPECT_EQ(definitions_text(space.task), definitions);
    EXPECT_EQ(
        value(
            "SELECT count(*) FROM information_schema.columns WHERE table_name = $1 AND column_name = 'price'",
            space.table),
        "1");
}

// "_" in a name is no wildcard: views holding dueXdate or due-date do not
// name due_date.
TEST_F(FieldRenameTest, UnderscoreInANameMatchesOnlyItself) {
    auto space = workspace();
    EXPECT_TRUE(check_rename_dependents(pool(), user(), EntityTypeId(space.task), "due_date", "deadline"));
    sql(R"(INSERT INTO saved_views (user_id, context_key, name, config) VALUES ($1, 'entity', 'v', '{"c": "due_date"}'))",
        user().value);
    auto checked = check_rename_dependents(pool(), user(), EntityTypeId(space.task), "due_date", "deadline");
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find("1 saved view(s)"), std::string::npos)
        << checked.error().message();
}

TEST_F(FieldRenameTest, RefusalsChangeNothing) {
    auto space = workspace();
    auto definitions = definitions_text(space.task);
    struct Case {
        const char* old_name;
        const char* new_name;
        const char* message;
    };
    for (const auto& [old_name, new_name, message] : std::vector<Case>{
             {"Nope", "x", "field 'Nope' not found on this entity type"},
             {"STATUS", "x", "field 'STATUS' not found on this entity type"},
             {"status", "", "the new field name must not be empty"},
             {"status", " \t", "the new field name must not be empty"},
             {"status", "title", "field 'title' already exists on this entity type (collides with 'Title')"},
             {"status", "Due Date",
              "field 'Due Date' already exists on this entity type (collides with 'due_date')"},
             {"status", "ORDER", "field 'ORDER' already exists on this entity type (collides with 'Order')"},
             {"uid", "id", "field 'uid' is system-managed and cannot be renamed"},
         }) {
        SCOPED_TRACE(std::string(old_name) + " -> " + new_name);
        expect_refused(rename_field(pool(), user(), EntityTypeId(space.task), old_name, new_name),
                       ErrorKind::BadRequest, message);
    }
    for (const auto& [owner, type] : {std::pair{user(), uuid("00000000-0000-4000-8000-000000000000")},
                                      std::pair{UserId(new_user()), space.task}})
        expect_refused(rename_field(pool(), owner, EntityTypeId(type), "status", "Stage"),
                       ErrorKind::NotFound, "not found");

    EXPECT_EQ(definitions_text(space.task), definitions);
    EXPECT_EQ(value("SELECT count(*) FROM entity_type_change_history WHERE change_type = 'rename_column'"),
              "0");
}

// A rename that changes only letter case keeps the column it shares with the
// old name; a reserved word works as a column like any other name.
TEST_F(FieldRenameTest, CaseOnlyAndReservedWordRenamesKeepTheValues) {
    auto space = workspace();
    for (auto [old_name, new_name, column, values] :
         {std::tuple{"Title", "title", "title", "A,B"}, {"Order", "User", "user", "first,second"}}) {
        auto renamed = rename_field(pool(), user(), EntityTypeId(space.task), old_name, new_name);
        ASSERT_TRUE(renamed) << renamed.error().fmt();
        EXPECT_EQ(value("SELECT string_agg(" + db::quote_ident(column) +
                        ", ',' ORDER BY created_at, \"title\") FROM " + space.table),
                  values)
            << new_name;
    }
    EXPECT_EQ(field_names(space.task),
              "title,status,price,total,category,note,due_date,starts,ends,site,User,uid,parent");
}

TEST_F(FieldRenameTest, SharedTableRowsKeepTheirValuesUnderTheNewKey) {
    auto type = uuid(
        value("INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES ($1, 'Legacy', $2) "
              "RETURNING entity_type_id",
              user().value, json::array({field("Title", "text"), field("n", "number")})));
    sql(R"(INSERT INTO custom_entity_rows (entity_type_id, user_id, data, field_metadata) VALUES
           ($1, $2, '{"Title": "x", "n": 1}', '{"Title": {"by": "human"}}'),
           ($1, $2, '{"n": 2}', '{}'),
           ($1, $2, '[]', '{}'))",
        type, user().value);

    auto renamed = rename_field(pool(), user(), EntityTypeId(type), "Title", "title");
    ASSERT_TRUE(renamed) << renamed.error().fmt();
    EXPECT_EQ(value("SELECT string_agg(data::text || ' ' || field_metadata::text, ' | ' ORDER BY data::text) "
                    "FROM custom_entity_rows WHERE entity_type_id = $1",
                    type),
              R"([] {} | {"n": 1, "title": "x"} {"title": {"by": "human"}} | {"n": 2} {})");
}

TEST_F(FieldRenameTest, AColumnRenameTheDatabaseRefusesUndoesEverything) {
    auto space = workspace();
    sql("ALTER TABLE " + space.table + " DROP COLUMN due_date");
    sql("INSERT INTO notification_watch_rules (user_id, name, entity_type_id, field_name, target_value, "
        "channels) "
        "VALUES ($1, 'due', $2, 'due_date', 'x', '[]')",
        user().value, space.task);
    auto definitions = definitions_text(space.task);

    auto renamed = rename_field(pool(), user(), EntityTypeId(space.task), "due_date", "deadline");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(
        renamed.error().message().starts_with("Postgres rejected RENAME COLUMN 'due_date' → 'deadline': "))
        << renamed.error().message();
    EXPECT_EQ(definitions_text(space.task), definitions);
    EXPECT_EQ(value("SELECT field_name FROM notification_watch_rules"), "due_date");
}

// Both writers of the definitions wait on the type's row; the option growth
// is let through first, so a rename that wrote back a copy read before the
// lock would drop the grown option.
TEST_F(FieldRenameTest, ConcurrentRenameAndOptionGrowthBothSurvive) {
    auto space = workspace();
    auto fields = fields_of(space.task);
    {
        auto tx = pool().transaction();
        ASSERT_TRUE(tx);
        ASSERT_TRUE(lock_entity_type_for_update(*tx, user(), EntityTypeId(space.task)));

        std::jthread growth([&] {
            auto grown =
                update_field_definitions(pool(), user(), EntityTypeId(space.task), fields, {{"category", "b"}});
            EXPECT_TRUE(grown) << grown.error().fmt();
        });
        wait_for_lock_waiters(1);
        std::jthread rename([&] {
            auto renamed = rename_field(pool(), user(), EntityTypeId(space.task), "status", "Stage");
            EXPECT_TRUE(renamed) << renamed.error().fmt();
        });
        wait_for_lock_waiters(2);
        ASSERT_TRUE(tx->commit());
        growth.join();
        rename.join();
    }  // the lock holder's connection goes back before the reads below take one

    auto stored = fields_of(space.task);
    const auto* category = models::entity_type::find_field_by_name(stored, "category");
    ASSERT_TRUE(category && category->options);
    EXPECT_EQ(*category->options, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(models::entity_type::find_field_by_name(stored, "Stage"));
}

}  // namespace
