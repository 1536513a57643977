// Prompt templates, file templates and entity groups over HTTP: what a
// creation stores by default, the keep-or-replace rule of their changes, the
// array form of the bodies, and another user's records reading as missing.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

class WorkspaceRoutes : public AppTest {
protected:
    json created(const std::string& path, const json& body) {
        auto response = client().send_json("POST", path, body);
        EXPECT_EQ(response.status, 201) << path << ": " << response.body;
        return response.json();
    }

    json changed(const std::string& path, const json& body) {
        auto response = client().send_json("PATCH", path, body);
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return response.json();
    }
};

TEST_F(WorkspaceRoutes, PromptTemplatesStoreDefaultsAndChangeOnlyWhatIsGiven) {
    auto type = query_value(main_pool(),
                            "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                            "VALUES ($1::uuid, 'Lead', '[]'::jsonb) RETURNING entity_type_id",
                            kDefaultUser);
    start();
    auto plain =
        created("/api/orchestration/templates", {{"name", "Plain"}, {"prompt_text", "Hi {{Lead.name}}"}});
    EXPECT_EQ(plain["description"], nullptr);
    EXPECT_EQ(plain["input_entity_type_ids"], json::array());
    EXPECT_EQ(plain["output_entity_type_id"], nullptr);
    EXPECT_EQ(plain["output_field_mappings"], json::array());

    // The array form carries all six fields; a mapping leaves out what it lacks.
    auto full =
        created("/api/orchestration/templates",
                json::array({"Full",
                             "d",
                             "p",
                             {type},
                             type,
                             {{{"field_name", "status"}, {"mapping_type", "static"}, {"value", "new"}},
                              {{"field_name", "day"}, {"mapping_type", "current_date"}}}}));
    EXPECT_EQ(full["input_entity_type_ids"], json::array({type}));
    EXPECT_EQ(full["output_field_mappings"],
              json::parse(R"([{"field_name":"status","mapping_type":"static","value":"new"},
                             {"field_name":"day","mapping_type":"current_date"}])"));

    std::string path = "/api/orchestration/templates/" + full["template_id"].get<std::string>();
    auto kept = changed(path, {{"description", nullptr}, {"output_entity_type_id", nullptr}});
    EXPECT_EQ(kept["description"], "d");
    EXPECT_EQ(kept["output_entity_type_id"], type);
    EXPECT_GE(kept["updated_at"].get<std::string>(), full["updated_at"].get<std::string>());
    auto emptied = changed(path, {{"description", ""}, {"output_field_mappings", json::array()}});
    EXPECT_EQ(emptied["description"], "");
    EXPECT_EQ(emptied["output_field_mappings"], json::array());
    EXPECT_EQ(emptied["input_entity_type_ids"], json::array({type}));

    auto listed = client().get("/api/orchestration/templates").json()["data"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Full");
    EXPECT_EQ(listed[1]["name"], "Plain");

    struct Refusal {
        const char* label;
        json body;
        int status;
    };
    for (const auto& [label, body, status] : std::vector<Refusal>{
             {"unknown mapping type",
              {{"name", "x"},
               {"prompt_text", "p"},
               {"output_field_mappings", {{{"field_name", "f"}, {"mapping_type", "Static"}}}}},
              422},
             {"short array form", json::array({"x", nullptr, "p", nullptr, nullptr}), 422},
             {"missing prompt", {{"name", "x"}}, 422},
         }) {
        auto response = client().send_json("POST", "/api/orchestration/templates", body);
        EXPECT_EQ(response.status, status) << label << ": " << response.body;
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM prompt_templates"), "2");

    EXPECT_EQ(client().request("DELETE", path).status, 204);
    expect_error(client().request("DELETE", path), 404, "NOT_FOUND", "not found", "second delete");
}

TEST_F(WorkspaceRoutes, FileTemplatesKeepTextsAsGiven) {
    start();
    auto dotted = created("/api/orchestration/file-templates",
                          {{"name", "Note"}, {"body", "# Title\n"}, {"file_extension", ".md"}});
    EXPECT_EQ(dotted["file_extension"], ".md");
    EXPECT_EQ(dotted["description"], nullptr);
    std::string path = "/api/orchestration/file-templates/" + dotted["template_id"].get<std::string>();
    EXPECT_EQ(changed(path, {{"file_extension", nullptr}})["file_extension"], ".md");
    EXPECT_EQ(changed(path, {{"file_extension", ""}, {"body", ""}})["file_extension"], "");
    EXPECT_EQ(client().get(path).json()["body"], "");
    auto short_form =
        client().send_json("POST", "/api/orchestration/file-templates", json::array({"n", nullptr, "b"}));
    EXPECT_EQ(short_form.status, 422) << short_form.body;
}

TEST_F(WorkspaceRoutes, GroupsAreTheCallersAndDeletingOneKeepsItsTypes) {
    auto stranger =
        query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    auto theirs = query_value(
        main_pool(),
        "INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, 'Theirs') RETURNING group_id", stranger);
    start();
    auto group = created("/api/orchestration/groups", {{"name", "CRM"}});
    EXPECT_EQ(group["description"], nullptr);
    EXPECT_EQ(group["source_blueprint_id"], nullptr);
    EXPECT_EQ(group["created_at"], group["updated_at"]);
    std::string id = group["group_id"];
    std::string path = "/api/orchestration/groups/" + id;

    auto renamed =
        changed(path, {{"name", "Sales"}, {"description", nullptr}, {"source_blueprint_id", theirs}});
    EXPECT_EQ(renamed["name"], "Sales");
    EXPECT_EQ(renamed["source_blueprint_id"], nullptr);

    for (const auto& [method, body] : std::vector<std::pair<std::string, json>>{
             {"GET", nullptr}, {"PATCH", {{"name", "Mine"}}}, {"DELETE", nullptr}}) {
        auto response = body.is_null()
                            ? client().request(method, "/api/orchestration/groups/" + theirs)
                            : client().send_json(method, "/api/orchestration/groups/" + theirs, body);
        expect_error(response, 404, "NOT_FOUND", "not found", method + " another user's group");
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT name FROM entity_groups WHERE group_id = $1::uuid", theirs),
              "Theirs");
    auto listed = client().get("/api/orchestration/groups").json()["data"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["group_id"], id);

    // A group may name a system blueprint or the caller's own as its source.
    auto blueprint = [&](const char* owner, bool is_system) {
        return query_value(main_pool(),
                           "INSERT INTO orchestration_blueprints (user_id, name, manifest, is_system) "
                           "VALUES ($1::uuid, 'B', '{}'::jsonb, $2) RETURNING blueprint_id",
                           owner ? std::optional<std::string>(owner) : std::nullopt, is_system);
    };
    auto system_blueprint = blueprint(nullptr, true);
    auto own_blueprint = blueprint(kDefaultUser.data(), false);
    auto their_blueprint = blueprint(stranger.c_str(), false);
    for (const auto& source : {system_blueprint, own_blueprint})
        EXPECT_EQ(created("/api/orchestration/groups",
                          {{"name", "From"}, {"source_blueprint_id", source}})["source_blueprint_id"],
                  source);
    expect_error(client().send_json("POST", "/api/orchestration/groups",
                                    {{"name", "From"}, {"source_blueprint_id", their_blueprint}}),
                 400, "BAD_REQUEST", "source_blueprint_id names no blueprint of yours: " + their_blueprint,
                 "another user's blueprint");
    EXPECT_EQ(
        query_value(main_pool(), "SELECT count(*) FROM entity_groups WHERE user_id = $1::uuid", kDefaultUser),
        "3");

    auto member = query_value(main_pool(),
                              "INSERT INTO custom_entity_types (user_id, name, field_definitions, group_id) "
                              "VALUES ($1::uuid, 'Deal', '[]'::jsonb, $2::uuid) RETURNING entity_type_id",
                              kDefaultUser, id);
    EXPECT_EQ(client().request("DELETE", path).status, 204);
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT coalesce(group_id::text, 'none') FROM custom_entity_types "
                          "WHERE entity_type_id = $1::uuid",
                          member),
              "none");
}

}  // namespace
}  // namespace app_test
