// The entity schema: PostGIS, the built-in custom field types, and the
// constraints that the entity services rely on the database to keep.

#include <gtest/gtest.h>

#include <string>

#include "support/migrated_database.hpp"

namespace {

class EntitySchemaTest : public support::MigratedDatabase {
protected:
    // The SQLSTATE with which the statement fails; "" when it succeeds.
    std::string refusal(const std::string& statement) {
        auto conn = pool().acquire();
        if (!conn) {
            ADD_FAILURE() << "acquire: " << conn.error().fmt();
            return {};
        }
        auto result = (*conn)->execute(statement);
        if (result) return {};
        auto* db_error = result.error().db_error();
        return db_error ? db_error->sqlstate : result.error().fmt();
    }

    std::string new_user() {
        return value("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }

    std::string new_entity_type(const std::string& user, const std::string& name = "Task") {
        return value(
            "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, $2) RETURNING entity_type_id",
            user, name);
    }

    std::string count(const std::string& table, const std::string& where, const std::string& id) {
        return value("SELECT count(*) FROM " + table + " WHERE " + where + " = $1::uuid", id);
    }
};

// The test cluster's template already carries PostGIS; a database made from
// the bare template shows that the migrations enable it themselves.
TEST(EntitySchemaPostgis, MigrationsEnablePostgisAndGeometryTakesGeoJson) {
    namespace db = orvel_backend::db;
    auto pool = db::Pool::connect(support::fresh_database_url("postgis", "template0"));
    ASSERT_TRUE(pool) << pool.error().fmt();
    auto migrations = db::parse_migrations(db::embedded_migration_files());
    ASSERT_TRUE(migrations) << migrations.error().fmt();
    auto applied = db::run_migrations(*pool, *migrations);
    ASSERT_TRUE(applied) << applied.error().fmt();

    auto conn = pool->acquire();
    ASSERT_TRUE(conn) << conn.error().fmt();
    auto run = [&](std::string_view statement) {
        auto result = (*conn)->execute_script(statement);
        EXPECT_TRUE(result) << statement << ": " << result.error().fmt();
    };
    auto text = [&](std::string_view statement) -> std::string {
        auto row = (*conn)->query_one(statement);
        if (!row) return row.error().fmt();
        auto value = row->text(0);
        return value ? *value : value.error().fmt();
    };
    EXPECT_FALSE(text("SELECT postgis_version()").empty());

    run("CREATE TABLE places (location geometry(Geometry, 4326))");
    run(R"(INSERT INTO places VALUES (ST_GeomFromGeoJSON('{"type":"Point","coordinates":[13.405,52.52]}')))");
    EXPECT_EQ(text("SELECT ST_AsGeoJSON(location) FROM places"),
              R"({"type":"Point","coordinates":[13.405,52.52]})");
    EXPECT_EQ(text("SELECT ST_SRID(location)::text FROM places"), "4326");

    // The column's SRID holds: a geometry in another reference system is refused.
    auto refused = (*conn)->execute("INSERT INTO places VALUES (ST_SetSRID(ST_MakePoint(1, 2), 3857))");
    ASSERT_FALSE(refused);
    ASSERT_NE(refused.error().db_error(), nullptr) << refused.error().fmt();
    EXPECT_EQ(refused.error().db_error()->sqlstate, "22023");
}

// The seven built-in types, each with a value its pattern accepts and one it
// refuses: the stored patterns must be the regular expressions, one backslash each.
TEST_F(EntitySchemaTest, CustomFieldTypesCarryTheSevenSystemTypes) {
    struct Case {
        const char* name;
        const char* valid;
        const char* invalid;
    };
    for (auto [name, valid, invalid] : std::initializer_list<Case>{
             {"IPv4 Address", "192.168.1.1", "192.168.1"},
             {"IPv6 Address", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "2001:db8::1"},
             {"MAC Address", "AA:BB:CC:DD:EE:FF", "AA-BB-CC-DD-EE-FF"},
             {"Hex Color", "#FF0000", "FF0000"},
             {"Duration (H:MM:SS)", "100:03:04", "1:60:00"},
             {"ISBN", "978-0-123456-78-9", "12345"},
             {"US Postal Code", "90210-1234", "9021"},
         }) {
        EXPECT_EQ(value("SELECT concat_ws(',', user_id IS NULL, is_system, base_type, $2 ~ "
                        "(validation_rules->>'pattern'), "
                        "$3 ~ (validation_rules->>'pattern')) FROM custom_field_types WHERE name = $1",
                        std::string(name), std::string(valid), std::string(invalid)),
                  "t,t,text,t,f")
            << name;
    }
    EXPECT_EQ(value("SELECT count(*) FROM custom_field_types"), "7");
    EXPECT_EQ(
        value("SELECT display_config->>'format_hint' FROM custom_field_types WHERE name = 'MAC Address'"),
        "XX:XX:XX:XX:XX:XX");

    // Names are unique per owner; system types share one owner.
    auto user = new_user();
    EXPECT_EQ(
        refusal("INSERT INTO custom_field_types (name, base_type, is_system) VALUES ('ISBN', 'text', true)"),
        "23505");
    auto own_isbn =
        "INSERT INTO custom_field_types (user_id, name, base_type) VALUES ('" + user + "', 'ISBN', 'text')";
    EXPECT_EQ(refusal(own_isbn), "");
    EXPECT_EQ(refusal(own_isbn), "23505");
}

TEST_F(EntitySchemaTest, DeletingAnEntityTypeTakesItsDependentsAlong) {
    auto user = new_user();
    auto type = new_entity_type(user);
    auto other = new_entity_type(user, "Project");

    auto row = value(
        "INSERT INTO custom_entity_rows (entity_type_id, user_id, data) "
        "VALUES ($1::uuid, $2::uuid, '{\"title\":\"a\"}') RETURNING row_id",
        type, user);
    auto relationship = value(
        "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, "
        "target_entity_type_id, relationship_type, name) "
        "VALUES ($1::uuid, $2::uuid, $3::uuid, 'one_to_many', 'project') RETURNING relationship_id",
        user, other, type);
    sql("INSERT INTO custom_entity_row_links (relationship_id, source_row_id, target_row_id) "
        "VALUES ($1::uuid, gen_random_uuid(), $2::uuid)",
        relationship, row);
    sql("INSERT INTO entity_type_aggregates (user_id, entity_type_id, name) VALUES ($1::uuid, $2::uuid, "
        "'open')",
        user, type);
    sql("INSERT INTO entity_type_view_settings (entity_type_id, user_id) VALUES ($1::uuid, $2::uuid)", type,
        user);
    auto rule = value(
        "INSERT INTO notification_watch_rules (user_id, name, entity_type_id, field_name, target_value, "
        "channels) VALUES ($1::uuid, 'done', $2::uuid, 'status', 'done', '[\"gmail\"]') RETURNING rule_id",
        user, type);
    auto notification = value(
        "INSERT INTO notification_outbox (user_id, rule_id, channel, subject, body) "
        "VALUES ($1::uuid, $2::uuid, 'gmail', 's', 'b') RETURNING notification_id",
        user, rule);
    sql("INSERT INTO pending_entity_changes (user_id, entity_type_id, change_type, source_type) "
        "VALUES ($1::uuid, $2::uuid, 'create', 'agent')",
        user, type);
    auto template_id = value(
        "INSERT INTO prompt_templates (user_id, name, prompt_text, output_entity_type_id) "
        "VALUES ($1::uuid, 't', 'p', $2::uuid) RETURNING template_id",
        user, type);
    sql("INSERT INTO entity_type_change_history (entity_type_id, user_id, change_type) "
        "VALUES ($1::uuid, $2::uuid, 'create')",
        type, user);

    sql("DELETE FROM custom_entity_types WHERE entity_type_id = $1::uuid", type);

    for (auto [table, column] : std::initializer_list<std::pair<std::string, std::string>>{
             {"custom_entity_rows", "entity_type_id"},
             {"custom_entity_relationships", "target_entity_type_id"},
             {"custom_entity_row_links", "relationship_id"},
             {"entity_type_aggregates", "entity_type_id"},
             {"entity_type_view_settings", "entity_type_id"},
             {"notification_watch_rules", "entity_type_id"},
             {"pending_entity_changes", "entity_type_id"},
         }) {
        auto id = table == "custom_entity_row_links" ? relationship : type;
        EXPECT_EQ(count(table, column, id), "0") << table;
    }
    // These only lose the reference, or never had one.
    EXPECT_EQ(value("SELECT rule_id IS NULL FROM notification_outbox WHERE notification_id = $1::uuid",
                    notification),
              "t");
    EXPECT_EQ(value("SELECT output_entity_type_id IS NULL FROM prompt_templates WHERE template_id = $1::uuid",
                    template_id),
              "t");
    EXPECT_EQ(count("entity_type_change_history", "entity_type_id", type), "1");
    EXPECT_EQ(count("custom_entity_types", "entity_type_id", other), "1");
}

TEST_F(EntitySchemaTest, DeletingAGroupKeepsItsTypes) {
    auto user = new_user();
    auto group =
        value("INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, 'CRM') RETURNING group_id", user);
    auto type = new_entity_type(user);
    sql("UPDATE custom_entity_types SET group_id = $1::uuid WHERE entity_type_id = $2::uuid", group, type);
    EXPECT_EQ(refusal("UPDATE custom_entity_types SET group_id = gen_random_uuid()"), "23503");

    sql("DELETE FROM entity_groups WHERE group_id = $1::uuid", group);
    EXPECT_EQ(value("SELECT group_id IS NULL FROM custom_entity_types WHERE entity_type_id = $1::uuid", type),
              "t");
}

// Rows of types with a table of their own are not in custom_entity_rows, so
// every table that holds a row id must take any id.
TEST_F(EntitySchemaTest, TablesHoldingRowIdsAcceptRowsOfNativeTables) {
    auto user = new_user();
    auto type = new_entity_type(user);
    auto view = value(
        "INSERT INTO saved_views (user_id, context_key, name) VALUES ($1::uuid, 'c', 'v') "
        "RETURNING view_id",
        user);
    auto relationship = value(
        "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, "
        "target_entity_type_id, relationship_type, name) "
        "VALUES ($1::uuid, $2::uuid, $2::uuid, 'many_to_many', 'r') RETURNING relationship_id",
        user, type);
    for (const std::string& statement : {
             "INSERT INTO view_row_bookmarks (user_id, context_key, view_id, row_id) VALUES ('" + user +
                 "', 'c', '" + view + "', gen_random_uuid())",
             "INSERT INTO entity_row_verifications (row_id, user_id) VALUES (gen_random_uuid(), '" + user +
                 "')",
             "INSERT INTO custom_entity_row_links (relationship_id, source_row_id, target_row_id) VALUES ('" +
                 relationship + "', gen_random_uuid(), gen_random_uuid())",
             "INSERT INTO pending_entity_changes (user_id, entity_type_id, entity_row_id, change_type, "
             "source_type) "
             "VALUES ('" +
                 user + "', '" + type + "', gen_random_uuid(), 'update', 'agent')",
         }) {
        EXPECT_EQ(refusal(statement), "") << statement;
    }
}

// One default view per user and context, and one bookmark per view: two
// writers racing must not both win.
TEST_F(EntitySchemaTest, UniquenessRulesOfViewsBookmarksAndAggregates) {
    auto user = new_user();
    auto other_user = new_user();
    auto type = new_entity_type(user);
    auto view = [&](const std::string& owner, const char* context, bool is_default) {
        return "INSERT INTO saved_views (user_id, context_key, name, is_default) VALUES ('" + owner + "', '" +
               context + "', 'v', " + (is_default ? "true" : "false") + ")";
    };
    EXPECT_EQ(refusal(view(user, "entity_type:a", true)), "");
    EXPECT_EQ(refusal(view(user, "entity_type:a", false)), "");
    EXPECT_EQ(refusal(view(user, "entity_type:b", true)), "");
    EXPECT_EQ(refusal(view(other_user, "entity_type:a", true)), "");
    EXPECT_EQ(refusal(view(user, "entity_type:a", true)), "23505");

    auto bookmark = "INSERT INTO view_row_bookmarks (user_id, context_key, row_id) VALUES ('" + user +
                    "', 'entity-a', gen_random_uuid())";
    EXPECT_EQ(refusal(bookmark), "");
    EXPECT_EQ(refusal(bookmark), "23505");

    auto aggregate = [&](const std::string& owner) {
        return "INSERT INTO entity_type_aggregates (user_id, entity_type_id, name) VALUES ('" + owner +
               "', '" + type + "', 'open')";
    };
    EXPECT_EQ(refusal(aggregate(user)), "");
    EXPECT_EQ(refusal(aggregate(user)), "23505");
    // Another user can neither take nor probe the owner's names.
    EXPECT_EQ(refusal(aggregate(other_user)), "");
}

TEST_F(EntitySchemaTest, ChecksRefuseValuesOutsideTheirLists) {
    auto user = new_user();
    auto type = new_entity_type(user);
    for (const std::string& statement : {
             "INSERT INTO entity_type_change_history (entity_type_id, user_id, change_type) VALUES ('" +
                 type + "', '" + user + "', 'drop')",
             "INSERT INTO entity_type_change_history (entity_type_id, user_id, change_type, sync_status) "
             "VALUES ('" +
                 type + "', '" + user + "', 'create', 'lost')",
             "INSERT INTO entity_row_change_history (entity_row_id, entity_type_id, user_id, change_type) "
             "VALUES "
             "(gen_random_uuid(), '" +
                 type + "', '" + user + "', 'rename_column')",
             "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, "
             "target_entity_type_id, "
             "relationship_type, name) VALUES ('" +
                 user + "', '" + type + "', '" + type + "', 'one-to-many', 'r')",
             "INSERT INTO pending_entity_changes (user_id, entity_type_id, change_type, source_type) VALUES "
             "('" +
                 user + "', '" + type + "', 'create', 'mcp')",
             "INSERT INTO notification_outbox (user_id, channel, subject, body) VALUES ('" + user +
                 "', 'Gmail', 's', 'b')",
         }) {
        EXPECT_EQ(refusal(statement), "23514") << statement;
    }
}

// The shared trigger stamps updated_at, whatever the statement writes into it.
TEST_F(EntitySchemaTest, UpdatesStampUpdatedAt) {
    auto user = new_user();
    auto type = new_entity_type(user);
    sql("INSERT INTO custom_entity_rows (entity_type_id, user_id) VALUES ($1::uuid, $2::uuid)", type, user);
    sql("INSERT INTO prompt_templates (user_id, name, prompt_text) VALUES ($1::uuid, 't', 'p')", user);
    sql("INSERT INTO notification_watch_rules (user_id, name, entity_type_id, field_name, target_value, "
        "channels) "
        "VALUES ($1::uuid, 'r', $2::uuid, 'f', 'v', '[]')",
        user, type);
    for (const char* table :
         {"custom_entity_types", "custom_entity_rows", "prompt_templates", "notification_watch_rules"}) {
        sql(std::string("UPDATE ") + table + " SET updated_at = '2000-01-01T00:00:00Z'");
        EXPECT_EQ(value(std::string("SELECT bool_and(updated_at > '2001-01-01') FROM ") + table), "t")
            << table;
    }
}

}  // namespace
