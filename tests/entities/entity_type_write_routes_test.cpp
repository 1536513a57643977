// The entity-type write routes over HTTP: PATCH and DELETE of one type, bulk
// deletion, the advisory edit locks and the default backfill, with their
// refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/entity_fixtures.hpp"

namespace app_test {
namespace {

using support::field;

using nlohmann::json;

constexpr std::string_view kRoute = "/api/orchestration/entity-types";

class EntityTypeWriteRoutes : public AppTest {
protected:
    std::string path(std::string_view id, std::string_view rest = "") const {
        return std::string(kRoute) + "/" + std::string(id) + std::string(rest);
    }

    json create(std::string name, json field_definitions) {
        auto created =
            client().send_json("POST", kRoute, {{"name", name}, {"field_definitions", field_definitions}});
        EXPECT_EQ(created.status, 201) << created.body;
        return created.json();
    }

    void add_row(const json& type, json data) {
        auto created = client().send_json("POST", path(type["entity_type_id"].get<std::string>(), "/rows"),
                                          {{"data", std::move(data)}});
        EXPECT_EQ(created.status, 201) << created.body;
    }

    std::vector<json> row_data(const json& type) {
        auto listed = client().get(path(type["entity_type_id"].get<std::string>(), "/rows"));
        EXPECT_EQ(listed.status, 200) << listed.body;
        auto body = listed.json();
        std::vector<json> data;
        for (const auto& row : body["data"]) data.insert(data.begin(), row["data"]);
        return data;
    }

    std::string stranger() {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }

    std::string strangers_type(const std::string& owner) {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Theirs') "
                           "RETURNING entity_type_id",
                           owner);
    }

    std::string table_exists(const std::string& table) {
        return query_value(main_pool(), "SELECT (to_regclass($1) IS NOT NULL)::text", table);
    }
};

TEST_F(EntityTypeWriteRoutes, PatchChangesTheTypeItsTableAndNumbersItsRows) {
    start();
    auto type = create("Books", json::array({field("Title", "text"), field("Notes", "text")}));
    std::string id = type["entity_type_id"];
    add_row(type, {{"Title", "Dune"}, {"Notes", "classic"}});
    add_row(type, {{"Title", "Emma"}});

    auto fields = json::array({field("title", "text"), field("No", "auto_increment")});
    auto patched = client().send_json(
        "PATCH", path(id),
        {{"description", "Read soon"}, {"field_definitions", fields}, {"default_view_mode", "table"}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    auto body = patched.json();
    EXPECT_EQ(body["description"], "Read soon");
    EXPECT_EQ(body["field_definitions"], fields);
    EXPECT_EQ(body["default_view_mode"], "table");
    EXPECT_EQ(body["row_count"], 0);
    // The case-only rename keeps the values; the new running number follows
    // the rows' creation order.
    EXPECT_EQ(row_data(type),
              std::vector<json>({{{"title", "Dune"}, {"No", 1}}, {{"title", "Emma"}, {"No", 2}}}));

    // A null clears a setting; a missing key keeps it.
    auto cleared = client().send_json("PATCH", path(id), {{"default_view_mode", nullptr}});
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.json()["default_view_mode"], nullptr);
    EXPECT_EQ(cleared.json()["description"], "Read soon");
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT count(*) FROM entity_type_change_history WHERE entity_type_id = $1::uuid AND "
                    "change_type = 'update'",
                    id),
        "2");
}

TEST_F(EntityTypeWriteRoutes, PatchRefusals) {
    std::string owner = stranger();
    std::string theirs = strangers_type(owner);
    std::string their_group = query_value(
        main_pool(), "INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, 'g') RETURNING group_id",
        owner);
    start();
    auto type = create("Trips", json::array({field("Start", "date"), field("Name", "text")}));
    std::string id = type["entity_type_id"];
    add_row(type, {{"Start", "2024-03-01"}, {"Name", "Rome"}});
    struct Case {
        const char* what;
        std::string target;
        json body;
        int status;
        std::string code;  // with the message of the coded error; empty for a plain-text refusal
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another user's type", path(theirs), {{"name", "x"}}, 404, "NOT_FOUND", "not found"},
        {"an unknown type", path(Uuid::new_v4().to_string()), {{"name", "x"}}, 404, "NOT_FOUND", "not found"},
        {"a geo setting on a text field",
         path(id),
         {{"primary_geo_field", "Name"}},
         400,
         "BAD_REQUEST",
         "primary_geo_field 'Name' is not a geo field"},
        {"a window across kinds",
         path(id),
         {{"field_definitions", json::array({field("Start", "date"), field("End", "datetime")})},
          {"validity_window", {{"from_field", "Start"}, {"to_field", "End"}}}},
         400,
         "BAD_REQUEST",
         "validity_window from_field and to_field must be the same FieldType (both date or both datetime)"},
        {"a kind without conversion",
         path(id),
         {{"field_definitions", json::array({field("Start", "geo_point"), field("Name", "text")})}},
         400,
         "BAD_REQUEST",
         "Field 'Start' cannot change from date to geo_point: its stored values have no conversion"},
        {"a reference to another user's type",
         path(id),
         {{"field_definitions",
           json::array({field("Start", "date"), field("Name", "text"),
                        field("Guide", "text", {{"reference_entity_type_id", theirs}})})}},
         400,
         "BAD_REQUEST",
         "Field 'Guide' references entity type " + theirs + ", which is not one of your entity types"},
        {"another user's group",
         path(id),
         {{"group_id", their_group}},
         400,
         "BAD_REQUEST",
         "group_id " + their_group + " is not one of your entity groups"},
        {"definitions that are no list",
         path(id),
         {{"field_definitions", {{"name", "Start"}}}},
         400,
         "BAD_REQUEST",
         "Invalid field_definitions: invalid type: map, expected a sequence"},
        {"a name that is no text", path(id), {{"name", 5}}, 422, "", ""},
        {"a blank name",
         path(id),
         {{"name", "  "}},
         400,
         "BAD_REQUEST",
         "An entity type's name must not be empty or blank"},
        {"a NUL in a setting",
         path(id),
         {{"default_view_mode", std::string("t\0able", 6)}},
         400,
         "BAD_REQUEST",
         "Field 'default_view_mode' contains a NUL character, which cannot be stored"},
        {"a NUL in a new field's option",
         path(id),
         {{"field_definitions", json::array({field("Start", "date"), field("Name", "text"),
                                             field("Kind", "multi_select",
                                                   {{"options", json::array({std::string("a\0b", 3)})}})})}},
         400,
         "BAD_REQUEST",
         "Field 'field_definitions[2].options[0]' contains a NUL character, which cannot be stored"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto response = client().send_json("PATCH", test.target, test.body);
        EXPECT_EQ(response.status, test.status) << response.body;
        if (!test.code.empty()) expect_error(response, test.status, test.code, test.message, test.what);
    }
    EXPECT_TRUE(client()
                    .request("PATCH", path("abc"), "{}", {{"content-type", "application/json"}})
                    .body.starts_with("Invalid URL: "));
    EXPECT_EQ(row_data(type), std::vector<json>({{{"Start", "2024-03-01"}, {"Name", "Rome"}}}));
    EXPECT_EQ(client().get(path(id)).json()["field_definitions"], type["field_definitions"]);
}

TEST_F(EntityTypeWriteRoutes, AColumnThatCannotBeAddedFailsTheWholeUpdate) {
    start();
    auto type = create("Notes", json::array({field("Title", "text")}));
    std::string id = type["entity_type_id"];
    std::string table = type["table_name"];
    add_row(type, {{"Title", "kept"}});
    // Fields that came and went: their dropped columns still count toward
    // PostgreSQL's 1600, so the table has room for two more columns only.
    constexpr int kDropped = 1590;
    std::string add = "ALTER TABLE " + table, drop = add;
    for (int index = 0; index < kDropped; ++index) {
        add += (index ? ", " : " ") + fmt::format("ADD COLUMN gone_{} int", index);
        drop += (index ? ", " : " ") + fmt::format("DROP COLUMN gone_{}", index);
    }
    ASSERT_TRUE(support::run_sql(main_->url(), add + "; " + drop));
    auto columns = [&] {
        return query_value(
            main_pool(),
            "SELECT string_agg(attname, ',' ORDER BY attnum) FROM pg_attribute WHERE attrelid = "
            "to_regclass($1) AND attnum > 0 AND NOT attisdropped",
            table);
    };
    auto columns_before = columns();

    auto fields = json::array({field("Title", "text")});
    for (const char* name : {"n1", "n2", "n3", "n4"}) fields.push_back(field(name, "text"));
    expect_error(
        client().send_json("PATCH", path(id), {{"name", "Renamed"}, {"field_definitions", fields}}), 400,
        "BAD_REQUEST",
        fmt::format("Field 'n3' could not be stored: tables can have at most 1600 columns; the table holds "
                    "{} dropped columns, which still count toward PostgreSQL's limit of 1600",
                    kDropped),
        "past the column limit");

    auto stored = client().get(path(id)).json();
    EXPECT_EQ(stored["name"], "Notes");
    EXPECT_EQ(stored["field_definitions"], type["field_definitions"]);
    EXPECT_EQ(columns(), columns_before);
    EXPECT_EQ(row_data(type), std::vector<json>({{{"Title", "kept"}}}));
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT count(*) FROM entity_type_change_history WHERE entity_type_id = $1::uuid AND "
                    "change_type = 'update'",
                    id),
        "0");

    // Within the room left, the same kind of change goes through.
    fields.erase(fields.end() - 2, fields.end());
    auto patched = client().send_json("PATCH", path(id), {{"field_definitions", fields}});
    EXPECT_EQ(patched.status, 200) << patched.body;
}

TEST_F(EntityTypeWriteRoutes, DeleteRemovesTheTypeItsTableAndItsRows) {
    std::string theirs = strangers_type(stranger());
    start();
    auto people = create("People", json::array({field("Name", "text")}));
    auto tasks = create(
        "Tasks",
        json::array({field("Owner", "text", {{"reference_entity_type_id", people["entity_type_id"]}})}));
    std::string id = people["entity_type_id"];
    std::string table = people["table_name"];
    add_row(people, {{"Name", "Ann"}});

    auto deleted = client().request("DELETE", path(id));
    EXPECT_EQ(deleted.status, 204) << deleted.body;
    EXPECT_EQ(deleted.body, "");
    EXPECT_EQ(table_exists(table), "false");
    EXPECT_EQ(client().get(path(id)).status, 404);
    // What hung on the type went with it; the referencing type stays.
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM custom_entity_relationships"), "0");
    EXPECT_EQ(client().get(path(tasks["entity_type_id"].get<std::string>())).status, 200);
    auto history = json::parse(query_value(main_pool(),
                                           "SELECT change_data FROM entity_type_change_history WHERE "
                                           "entity_type_id = $1::uuid AND change_type = 'delete'",
                                           id));
    EXPECT_EQ(history, json({{"name", "People"},
                             {"description", nullptr},
                             {"field_definitions", people["field_definitions"]}}));

    expect_error(client().request("DELETE", path(id)), 404, "NOT_FOUND", "not found", "deleted twice");
    expect_error(client().request("DELETE", path(theirs)), 404, "NOT_FOUND", "not found", "another user's");
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT count(*) FROM custom_entity_types WHERE entity_type_id = $1::uuid", theirs),
              "1");
}

TEST_F(EntityTypeWriteRoutes, BulkDeleteRemovesOnlyTheCallersTypes) {
    std::string theirs = strangers_type(stranger());
    start();
    auto first = create("First", json::array({field("Name", "text")}));
    auto second = create("Second", json::array({field("Name", "text")}));
    auto kept = create("Kept", json::array({field("Name", "text")}));
    const std::string route = std::string(kRoute) + "/bulk-delete";

    auto deleted = client().send_json("POST", route,
                                      {{"ids",
                                        {first["entity_type_id"], second["entity_type_id"],
                                         second["entity_type_id"], theirs, Uuid::new_v4().to_string()}}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json(), json({{"deleted", 2}}));
    EXPECT_EQ(table_exists(first["table_name"]), "false");
    EXPECT_EQ(table_exists(second["table_name"]), "false");
    EXPECT_EQ(table_exists(kept["table_name"]), "true");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM custom_entity_types"), "2");
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT count(*) FROM entity_type_change_history WHERE change_type = 'delete'"),
              "0");

    EXPECT_EQ(client().send_json("POST", route, {{"ids", json::array()}}).json(), json({{"deleted", 0}}));
    EXPECT_EQ(client().send_json("POST", route, json::object()).status, 422);
    EXPECT_EQ(client().send_json("POST", route, {{"ids", {"abc"}}}).status, 422);
}

TEST_F(EntityTypeWriteRoutes, EditLocksBelongToOneMemberAtATime) {
    const std::string org = stranger();
    const std::string member_a = Uuid::new_v4().to_string();
    const std::string member_b = Uuid::new_v4().to_string();
    support::ScopedEnv org_user("ORVEL_ORG_USER_ID", org);
    support::ScopedEnv role("ORVEL_ORG_ROLE", "editor");
    std::optional<support::ScopedEnv> caller;
    auto as = [&](const std::string& member) {
        caller.reset();
        caller.emplace("ORVEL_USER_ID", member);
    };
    start();
    as(member_a);
    auto type = create("Shared", json::array({field("Name", "text")}));
    const std::string lock = path(type["entity_type_id"].get<std::string>(), "/lock");

    EXPECT_EQ(client().get(lock).json(), json({{"locked", false}, {"lock", nullptr}}));
    auto taken = client().request("POST", lock);
    ASSERT_EQ(taken.status, 201) << taken.body;
    auto held = taken.json();
    EXPECT_EQ(held["user_id"], member_a);
    EXPECT_TRUE(held["locked_until"].get<std::string>().ends_with("+00:00")) << held;
    EXPECT_EQ(client().get(lock).json(), json({{"locked", true}, {"lock", held}}));
    auto renewed = client().request("POST", lock);
    EXPECT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(renewed.json()["lock_id"], held["lock_id"]);

    as(member_b);
    expect_error(client().request("POST", lock), 409, "CONFLICT", "Entity type is locked by another user",
                 "B takes");
    expect_error(client().request("DELETE", lock), 404, "NOT_FOUND", "not found", "B releases A's");

    // An expired lock is free for the next taker, under a new id.
    query_value(main_pool(),
                "UPDATE entity_locks SET locked_until = now() - interval '1 second' RETURNING 1");
    auto taken_over = client().request("POST", lock);
    ASSERT_EQ(taken_over.status, 201) << taken_over.body;
    EXPECT_EQ(taken_over.json()["user_id"], member_b);
    EXPECT_NE(taken_over.json()["lock_id"], held["lock_id"]);

    as(member_a);
    {
        support::ScopedEnv viewer("ORVEL_ORG_ROLE", "viewer");
        expect_read_only_refusal(client().request("POST", lock), "a viewer takes");
        EXPECT_EQ(client().get(lock).json()["locked"], true);
    }
    {
        support::ScopedEnv admin("ORVEL_ORG_ROLE", "admin");
        EXPECT_EQ(client().request("DELETE", lock).status, 204);
    }
    expect_error(client().request("DELETE", lock), 404, "NOT_FOUND", "not found", "nothing to release");
    EXPECT_EQ(client().get(lock).json()["locked"], false);

    // Only the types of the caller's own data can be locked.
    expect_error(client().request("POST", path(Uuid::new_v4().to_string(), "/lock")), 404, "NOT_FOUND",
                 "not found", "unknown type");
}

TEST_F(EntityTypeWriteRoutes, BackfillFillsWhatRowsLack) {
    start();
    // A type kept in the shared row table, as types made before native
    // tables are.
    auto fields = json::array({field("Name", "text"), field("uid", "uid", {{"default_column", true}}),
                               field("created_at", "datetime", {{"default_column", true}}),
                               field("updated_at", "datetime", {{"default_column", true}}),
                               field("No", "auto_increment", {{"validation", {{"start_at", 100}}}})});
    std::string id = query_value(main_pool(),
                                 "INSERT INTO custom_entity_types (user_id, name, field_definitions) VALUES "
                                 "($1::uuid, 'Legacy', $2::jsonb) RETURNING entity_type_id",
                                 kDefaultUser, fields.dump());
    auto insert = [&](const json& data, std::string_view created_at) {
        query_value(
            main_pool(),
            "INSERT INTO custom_entity_rows (entity_type_id, user_id, data, created_at) VALUES ($1::uuid, "
            "$2::uuid, $3::jsonb, $4::timestamptz) RETURNING 1",
            id, kDefaultUser, data.dump(), created_at);
    };
    insert({{"Name", "a"}, {"uid", nullptr}}, "2025-03-01T10:20:30.123456Z");
    insert({{"Name", "b"}, {"uid", ""}, {"No", 250}}, "2025-03-02T00:00:00Z");
    insert(json::array({1, 2}), "2025-03-03T00:00:00Z");
    insert({{"Name", "c"}, {"uid", "kept"}, {"created_at", "x"}, {"updated_at", "y"}, {"No", 3}},
           "2025-03-04T00:00:00Z");

    const std::string route = path(id, "/backfill-defaults");
    auto filled = client().request("POST", route);
    ASSERT_EQ(filled.status, 200) << filled.body;
    // Two rows get their default columns, one a running number.
    EXPECT_EQ(filled.json(), json({{"rows_updated", 3}}));
    auto rows = json::parse(query_value(main_pool(),
                                        "SELECT json_agg(data ORDER BY created_at) FROM custom_entity_rows "
                                        "WHERE entity_type_id = $1::uuid",
                                        id));
    EXPECT_EQ(rows[0]["created_at"], "2025-03-01T10:20:30.123456+00:00");
    EXPECT_EQ(rows[0]["uid"].get<std::string>().size(), 36u);
    EXPECT_EQ(rows[0]["No"], 251);
    EXPECT_EQ(rows[0]["updated_at"], rows[1]["updated_at"]);
    EXPECT_EQ(rows[1]["uid"], "");
    EXPECT_EQ(rows[1]["created_at"], "2025-03-02T00:00:00+00:00");
    EXPECT_EQ(rows[2], json::array({1, 2}));
    EXPECT_EQ(rows[3],
              json({{"Name", "c"}, {"uid", "kept"}, {"created_at", "x"}, {"updated_at", "y"}, {"No", 3}}));

    EXPECT_EQ(client().request("POST", route).json(), json({{"rows_updated", 0}}));
    expect_error(client().request("POST", path(Uuid::new_v4().to_string(), "/backfill-defaults")), 404,
                 "NOT_FOUND", "not found", "unknown type");

    // A native type's rows get their running numbers too.
    auto native = create("Native", json::array({field("Name", "text"), field("No", "auto_increment")}));
    query_value(main_pool(),
                "INSERT INTO " + native["table_name"].get<std::string>() +
                    " (user_id, name) VALUES ($1::uuid, 'unnumbered') RETURNING 1",
                kDefaultUser);
    auto numbered =
        client().request("POST", path(native["entity_type_id"].get<std::string>(), "/backfill-defaults"));
    EXPECT_EQ(numbered.json(), json({{"rows_updated", 1}})) << numbered.body;
    EXPECT_EQ(row_data(native), std::vector<json>({{{"Name", "unnumbered"}, {"No", 1}}}));
}

}  // namespace
}  // namespace app_test
