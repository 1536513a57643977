// Blueprints over HTTP: a manifest applied to an empty workspace and exported
// again, an application that fails part-way, the refusals of ids that are not
// the caller's, and the system catalogue.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kBlueprints = "/api/orchestration/blueprints";

json board_config(std::string_view group_by) {
    return {{"viewMode", "board"},
            {"groupBy", group_by},
            {"sortBy", "name"},
            {"sortDir", "asc"},
            {"hiddenColumns", json::array()},
            {"nameFilter", ""},
            {"subGroupBy", "none"}};
}

// Written as the exporter writes: every field with `required`, optional keys
// only where set. Goal refers to itself and to the later Metric Entry, so
// both passes of an application are needed.
json round_trip_manifest() {
    return json{
        {"name", "Planning"},
        {"description", "Goals and what measures them"},
        {"version", "1.0"},
        {"icon", "compass"},
        {"category", "planning"},
        {"entity_types",
         {{{"ref", "goal"},
           {"name", "Goal"},
           {"description", "Where we want to be"},
           {"field_definitions",
            {{{"name", "name"}, {"field_type", "text"}, {"required", true}},
             {{"name", "status"},
              {"field_type", "select"},
              {"required", false},
              {"options", {"open", "done"}}},
             {{"name", "parent_goal"},
              {"field_type", "text"},
              {"required", false},
              {"reference_entity_type_ref", "goal"},
              {"reference_cardinality", "many_to_many"}},
             {{"name", "metric"},
              {"field_type", "text"},
              {"required", false},
              {"reference_entity_type_ref", "metric_entry"},
              {"reference_cardinality", "many_to_many"},
              {"reference_display_field", "name"}}}}},
          {{"ref", "metric_entry"},
           {"name", "Metric Entry"},
           {"field_definitions",
            {{{"name", "name"}, {"field_type", "text"}, {"required", true}},
             {{"name", "value"}, {"field_type", "number"}, {"required", false}}}}}}},
        {"relationships",
         {{{"name", "measured_by"},
           {"source_ref", "metric_entry"},
           {"target_ref", "goal"},
           {"relationship_type", "many_to_many"}}}},
        {"saved_views",
         {{{"entity_type_ref", "goal"},
           {"name", "Goal Board"},
           {"is_default", true},
           {"config", board_config("status")}},
          {{"entity_type_ref", "goal"},
           {"name", "All Goals"},
           {"is_default", false},
           {"config", board_config("none")}}}},
        {"templates",
         {{{"name", "Measure a goal"},
           {"description", "Suggest metrics"},
           {"prompt_text", "Given {{Goal.name}}, suggest metrics."},
           {"input_entity_type_refs", {"goal"}},
           {"output_entity_type_ref", "metric_entry"},
           {"output_field_mappings",
            {{{"field_name", "value"}, {"mapping_type", "static"}, {"value", 0}}}}}}},
    };
}

class BlueprintRoutes : public AppTest {
protected:
    std::string path(std::string_view id, std::string_view rest = "") const {
        return fmt::format("{}/{}{}", kBlueprints, id, rest);
    }

    json create(const json& manifest) {
        auto created = client().send_json("POST", kBlueprints,
                                          {{"name", manifest.value("name", "Mine")}, {"manifest", manifest}});
        EXPECT_EQ(created.status, 201) << created.body;
        return created.json();
    }

    std::string count(std::string_view table) {
        return query_value(main_pool(),
                           fmt::format("SELECT count(*)::text FROM {} WHERE user_id = $1::uuid", table),
                           std::string(support::kDefaultUserId));
    }

    std::string native_tables() {
        return query_value(main_pool(), "SELECT count(*)::text FROM pg_tables WHERE tablename LIKE 'et\\_%'");
    }

    std::string stranger() {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }
};

TEST_F(BlueprintRoutes, AppliedToAnEmptyWorkspaceAndExportedGivesTheSameManifest) {
    start();
    auto manifest = round_trip_manifest();
    auto blueprint = create(manifest);

    auto applied = client().send_json("POST", path(blueprint["blueprint_id"].get<std::string>(), "/apply"),
                                      json::object());
    ASSERT_EQ(applied.status, 200) << applied.body;
    auto result = applied.json();
    EXPECT_EQ(result["group_name"], "Planning");
    ASSERT_EQ(result["entity_types_created"].size(), 2U);
    EXPECT_EQ(result["entity_types_created"][0]["ref_name"], "goal");
    EXPECT_EQ(result["entity_types_created"][1]["name"], "Metric Entry");
    EXPECT_EQ(result["relationships_created"], 1);
    EXPECT_EQ(result["views_created"], 2);
    EXPECT_EQ(result["templates_created"], 1);

    // The two reference fields became relationships beside the listed one, and
    // the views sit where the interface lists a type's views.
    std::string goal = result["entity_types_created"][0]["entity_type_id"];
    EXPECT_EQ(count("custom_entity_relationships"), "3");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*)::text FROM saved_views WHERE context_key = $1",
                          "entity-" + goal),
              "2");

    json ids = json::array();
    for (const auto& created : result["entity_types_created"]) ids.push_back(created["entity_type_id"]);
    auto exported = client().send_json("POST", std::string(kBlueprints) + "/export",
                                       {{"entity_type_ids", ids},
                                        {"name", "Planning"},
                                        {"description", "Goals and what measures them"},
                                        {"icon", "compass"},
                                        {"category", "planning"}});
    ASSERT_EQ(exported.status, 201) << exported.body;
    EXPECT_EQ(exported.json()["manifest"], manifest);
    EXPECT_EQ(exported.json()["is_system"], false);
}

TEST_F(BlueprintRoutes, PrefixNamesTheGroupAndTypesOnly) {
    start();
    auto blueprint = create(round_trip_manifest());
    auto applied = client().send_json("POST", path(blueprint["blueprint_id"].get<std::string>(), "/apply"),
                                      {{"name_prefix", "Acme"}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    auto result = applied.json();
    EXPECT_EQ(result["group_name"], "Acme Planning");
    EXPECT_EQ(result["entity_types_created"][0]["name"], "Acme Goal");
    EXPECT_EQ(result["entity_types_created"][0]["ref_name"], "goal");
    EXPECT_EQ(query_value(main_pool(), "SELECT string_agg(name, ',' ORDER BY name) FROM saved_views"),
              "All Goals,Goal Board");
}

TEST_F(BlueprintRoutes, AFailingApplicationLeavesNothingBehind) {
    start();
    struct Case {
        const char* label;
        json (*change)(json);
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"a field without a name in the second type",
         [](json manifest) {
             manifest["entity_types"][1]["field_definitions"].push_back(
                 {{"name", ""}, {"field_type", "text"}, {"required", false}});
             return manifest;
         },
         400, "Failed to create entity type 'Metric Entry': "},
        {"a view of an unknown type",
         [](json manifest) {
             manifest["saved_views"][1]["entity_type_ref"] = "Goal";
             return manifest;
         },
         400, "Saved view 'All Goals' references unknown entity_type_ref 'Goal'"},
        {"a template whose output names no entry",
         [](json manifest) {
             manifest["templates"][0]["output_entity_type_ref"] = "metric";
             return manifest;
         },
         400, "Template 'Measure a goal' references unknown output ref 'metric'"},
        {"a relationship of a shape the database refuses",
         [](json manifest) {
             manifest["relationships"][0]["relationship_type"] = "Many_To_Many";
             return manifest;
         },
         400, ""},
    };
    auto tables_before = native_tables();
    for (const auto& each : cases) {
        auto blueprint = create(each.change(round_trip_manifest()));
        auto applied = client().send_json(
            "POST", path(blueprint["blueprint_id"].get<std::string>(), "/apply"), json::object());
        EXPECT_EQ(applied.status, each.status) << each.label << ": " << applied.body;
        auto message = applied.json()["error"]["message"].get<std::string>();
        EXPECT_EQ(message.substr(0, each.message.size()), each.message) << each.label;
        for (auto table : {"entity_groups", "custom_entity_types", "custom_entity_relationships",
                           "saved_views", "prompt_templates"})
            EXPECT_EQ(count(table), "0") << each.label << ": " << table;
        EXPECT_EQ(native_tables(), tables_before) << each.label;
    }
}

TEST_F(BlueprintRoutes, ManifestsThatDoNotReadAreRefused) {
    start();
    struct Case {
        const char* label;
        json manifest;
        std::string message;
    };
    const Case cases[] = {
        {"no name", json::object(), "Invalid manifest: missing field `name`"},
        {"a string", "Planning", "Invalid manifest: invalid type"},
        {"a view without config",
         {{"name", "x"}, {"saved_views", {{{"entity_type_ref", "a"}, {"name", "v"}}}}},
         "Invalid manifest: "},
        {"an unknown field type",
         {{"name", "x"},
          {"entity_types",
           {{{"ref", "a"},
             {"name", "A"},
             {"field_definitions", {{{"name", "f"}, {"field_type", "texty"}}}}}}}},
         "Invalid manifest: "},
        {"a ref used twice",
         {{"name", "x"}, {"entity_types", {{{"ref", "a"}, {"name", "A"}}, {{"ref", "a"}, {"name", "B"}}}}},
         "Invalid manifest: entity type ref 'a' is used more than once"},
    };
    for (const auto& each : cases) {
        auto created = client().send_json("POST", kBlueprints, {{"name", "x"}, {"manifest", each.manifest}});
        EXPECT_EQ(created.status, 400) << each.label << ": " << created.body;
        auto message = created.json()["error"]["message"].get<std::string>();
        EXPECT_EQ(message.substr(0, each.message.size()), each.message) << each.label << ": " << message;
    }
    EXPECT_EQ(count("orchestration_blueprints"), "0");

    // A manifest that reads is stored as sent, keys it does not know included.
    auto created = create({{"name", "Only a name"}, {"extra", {1, 2}}});
    EXPECT_EQ(created["manifest"]["extra"], json({1, 2}));
    EXPECT_EQ(created["version"], "1.0");
}

TEST_F(BlueprintRoutes, PatchChangesOnlyWhatItNames) {
    start();
    auto created = client().send_json(
        "POST", kBlueprints, {{"name", "Mine"}, {"description", "Before"}, {"manifest", {{"name", "Mine"}}}});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = created.json()["blueprint_id"];

    auto refused = client().send_json("PATCH", path(id), {{"name", "Renamed"}, {"manifest", json::object()}});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(client().get(path(id)).json()["name"], "Mine");

    auto patched = client().send_json(
        "PATCH", path(id),
        {{"description", nullptr}, {"version", ""}, {"manifest", {{"name", "Other"}, {"kept", true}}}});
    ASSERT_EQ(patched.status, 200) << patched.body;
    auto body = patched.json();
    EXPECT_EQ(body["name"], "Mine");
    EXPECT_EQ(body["description"], "Before");
    EXPECT_EQ(body["version"], "");
    EXPECT_EQ(body["manifest"], json({{"name", "Other"}, {"kept", true}}));
    EXPECT_GT(body["updated_at"].get<std::string>(), created.json()["updated_at"].get<std::string>());
}

TEST_F(BlueprintRoutes, IdsThatAreNotTheCallersAreRefused) {
    auto other = stranger();
    auto theirs = query_value(main_pool(),
                              "INSERT INTO orchestration_blueprints (user_id, name, manifest) "
                              "VALUES ($1::uuid, 'Theirs', '{\"name\": \"Theirs\"}') RETURNING blueprint_id",
                              other);
    auto their_type =
        query_value(main_pool(),
                    "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Theirs') "
                    "RETURNING entity_type_id",
                    other);
    auto their_group = query_value(
        main_pool(),
        "INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, 'Theirs') RETURNING group_id", other);
    auto system = query_value(main_pool(),
                              "INSERT INTO orchestration_blueprints (name, manifest, is_system) "
                              "VALUES ('Shared', '{\"name\": \"Shared\"}', true) RETURNING blueprint_id");
    start();
    auto mine = create(round_trip_manifest());
    std::string my_type = client()
                              .send_json("POST", "/api/orchestration/entity-types",
                                         {{"name", "Mine"}, {"field_definitions", json::array()}})
                              .json()["entity_type_id"];

    struct Case {
        const char* label;
        const char* method;
        std::string target;
        json body;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"read another's blueprint", "GET", path(theirs), nullptr, 404, "not found"},
        {"change another's blueprint", "PATCH", path(theirs), {{"name", "Mine now"}}, 404, "not found"},
        {"delete another's blueprint", "DELETE", path(theirs), nullptr, 404, "not found"},
        {"apply another's blueprint", "POST", path(theirs, "/apply"), json::object(), 404, "not found"},
        {"change a system blueprint",
         "PATCH",
         path(system),
         {{"manifest", json::object()}},
         400,
         "Cannot edit system blueprints"},
        {"delete a system blueprint", "DELETE", path(system), nullptr, 400,
         "Cannot delete system blueprints"},
        {"export another's entity type",
         "POST",
         std::string(kBlueprints) + "/export",
         {{"entity_type_ids", {my_type, their_type}}, {"name", "Stolen"}},
         404,
         "not found"},
        {"export an empty list",
         "POST",
         std::string(kBlueprints) + "/export",
         {{"entity_type_ids", json::array()}, {"name", "Nothing"}},
         400,
         "At least one entity type ID is required"},
        {"export another's group",
         "POST",
         "/api/orchestration/groups/" + their_group + "/export-blueprint",
         {{"name", "Stolen"}},
         404,
         "not found"},
        {"a group from another's blueprint",
         "POST",
         "/api/orchestration/groups",
         {{"name", "Mine"}, {"source_blueprint_id", theirs}},
         400,
         "source_blueprint_id names no blueprint of yours: " + theirs},
    };
    for (const auto& each : cases) {
        auto response = each.body.is_null() ? client().request(each.method, each.target)
                                            : client().send_json(each.method, each.target, each.body);
        expect_error(response, each.status, each.status == 404 ? "NOT_FOUND" : "BAD_REQUEST", each.message,
                     each.label);
    }
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT name FROM orchestration_blueprints WHERE blueprint_id = $1::uuid", theirs),
              "Theirs");
    EXPECT_EQ(count("orchestration_blueprints"), "1");  // the caller's own only: nothing was exported
    EXPECT_EQ(count("entity_groups"), "0");

    // A system blueprint is read and applied by anyone; the caller's own is
    // deleted once.
    EXPECT_EQ(client().get(path(system)).status, 200);
    EXPECT_EQ(client().send_json("POST", path(system, "/apply"), json::array()).status, 200);
    std::string own = mine["blueprint_id"];
    EXPECT_EQ(client().request("DELETE", path(own)).status, 204);
    EXPECT_EQ(client().request("DELETE", path(own)).status, 404);
}

TEST_F(BlueprintRoutes, EverySystemBlueprintAppliesToANewUser) {
    start();
    auto listed = client().get(kBlueprints);
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto blueprints = listed.json()["data"];
    ASSERT_EQ(blueprints.size(), 33U);
    for (const auto& blueprint : blueprints) {
        EXPECT_TRUE(blueprint["is_system"].get<bool>()) << blueprint["name"];
        auto applied = client().send_json(
            "POST", path(blueprint["blueprint_id"].get<std::string>(), "/apply"), json::object());
        ASSERT_EQ(applied.status, 200) << blueprint["name"] << ": " << applied.body;
        EXPECT_EQ(applied.json()["entity_types_created"].size(), blueprint["manifest"]["entity_types"].size())
            << blueprint["name"];
        EXPECT_EQ(applied.json()["views_created"], blueprint["manifest"]["saved_views"].size())
            << blueprint["name"];
    }
}

TEST_F(BlueprintRoutes, SimpleTaskTrackerBuildsItsTypesAndViews) {
    start();
    auto id = query_value(
        main_pool(), "SELECT blueprint_id FROM orchestration_blueprints WHERE name = 'Simple Task Tracker'");
    ASSERT_FALSE(id.empty());
    auto applied = client().send_json("POST", path(id, "/apply"), json::object());
    ASSERT_EQ(applied.status, 200) << applied.body;
    auto result = applied.json();
    EXPECT_EQ(result["entity_types_created"][0]["ref_name"], "task");
    EXPECT_EQ(result["entity_types_created"][1]["ref_name"], "result");
    EXPECT_EQ(result["relationships_created"], 0);
    EXPECT_EQ(result["views_created"], 2);
    std::string task = result["entity_types_created"][0]["entity_type_id"];
    EXPECT_EQ(query_value(main_pool(), "SELECT name FROM saved_views WHERE context_key = $1 AND is_default",
                          "entity-" + task),
              "Task Board");
    // The reference field of Result became its relationship to Task.
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT name || ':' || relationship_type FROM custom_entity_relationships "
                          "WHERE target_entity_type_id = $1::uuid",
                          task),
              "task:many_to_many");
}

}  // namespace
}  // namespace app_test
