// /api/agent/tool-presets, /tool-preset-templates and /tool-preset-bindings
// over HTTP: the stored forms, validation that writes nothing, ownership
// (another user's rows answer like missing ones), and the list orders.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kPresets = "/api/agent/tool-presets";
constexpr std::string_view kBindings = "/api/agent/tool-preset-bindings";
constexpr const char* kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";

// The keys of an answer's object in the order they were written.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}
std::vector<std::string> keys_of(const std::string& body) {
    return keys_of(nlohmann::ordered_json::parse(body));
}

class ToolPresets : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        for (auto user : {std::string(kDefaultUser), std::string(kStranger)})
            query_value(main_pool(),
                        "INSERT INTO users (user_id) VALUES ($1::uuid) ON CONFLICT DO NOTHING RETURNING 1",
                        user);
        start();
    }

    support::HttpResponse create(const json& body) const {
        return client().send_json("POST", kPresets, body);
    }
    json created(const json& body) const {
        auto answer = create(body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
    std::string item(const json& preset) const {
        return fmt::format("{}/{}", kPresets, preset["preset_id"].get<std::string>());
    }
    std::string count(std::string_view table) const {
        return query_value(main_pool(), "SELECT count(*) FROM " + std::string(table));
    }
    std::string entity_type(std::string_view user, std::string_view name) const {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, field_definitions) "
                           "VALUES ($1::uuid, $2, '[]') RETURNING entity_type_id",
                           user, name);
    }
    std::string group(std::string_view user, std::string_view name) const {
        return query_value(
            main_pool(), "INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, $2) RETURNING group_id",
            user, name);
    }
};

TEST_F(ToolPresets, CreateReadUpdateDelete) {
    auto answer = create({{"name", "  Research  "},
                          {"included_categories", {"web", "docs"}},
                          {"also_include", {"read_file", "nope", "read_file"}},
                          {"also_exclude", {"fetch_url"}},
                          {"mcp_servers", {"7C9E6679-7425-40DE-944B-E07FC1F90AE7"}},
                          {"extra", 1}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(keys_of(answer.body),
              (std::vector<std::string>{"preset_id", "user_id", "name", "included_categories", "also_include",
                                        "also_exclude", "mcp_servers", "created_at", "updated_at"}));
    auto preset = answer.json();
    EXPECT_EQ(preset["name"], "Research");
    EXPECT_EQ(preset["user_id"], kDefaultUser);
    EXPECT_EQ(preset["also_include"], json({"read_file", "nope", "read_file"}));
    EXPECT_EQ(preset["mcp_servers"], json({"7c9e6679-7425-40de-944b-e07fc1f90ae7"}));
    EXPECT_TRUE(preset["created_at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(client().get(item(preset)).json(), preset);

    // The summary counts stored names, and resolves against this server's tools.
    auto listed = client().get(kPresets);
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.json()["presets"].size(), 1u);
    EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(listed.body)["presets"][0]),
              (std::vector<std::string>{"preset_id", "name", "included_categories", "also_include_count",
                                        "also_exclude_count", "resolved_tool_count", "updated_at"}));
    auto summary = listed.json()["presets"][0];
    EXPECT_EQ(summary["also_include_count"], 3);
    EXPECT_EQ(summary["also_exclude_count"], 1);
    // web (5) and docs (2), less fetch_url, plus read_file.
    EXPECT_EQ(summary["resolved_tool_count"], 7);

    // An empty PATCH keeps everything but the update time.
    auto kept = client().send_json("PATCH", item(preset), json::object());
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.json()["name"], "Research");
    EXPECT_EQ(kept.json()["also_include"], preset["also_include"]);
    EXPECT_GT(kept.json()["updated_at"].get<std::string>(), preset["updated_at"].get<std::string>());

    // Null keeps, an empty array empties, a given list replaces.
    auto changed = client().send_json("PATCH", item(preset),
                                      {{"name", nullptr},
                                       {"included_categories", json::array()},
                                       {"also_exclude", {"x"}},
                                       {"mcp_servers", nullptr}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["name"], "Research");
    EXPECT_EQ(changed.json()["included_categories"], json::array());
    EXPECT_EQ(changed.json()["also_exclude"], json({"x"}));
    EXPECT_EQ(changed.json()["mcp_servers"], preset["mcp_servers"]);

    auto deleted = client().request("DELETE", item(preset));
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    expect_error(client().request("DELETE", item(preset)), 404, "NOT_FOUND", "not found", "deleted twice");
    EXPECT_EQ(client().get(kPresets).json(), json({{"presets", json::array()}}));
}

TEST_F(ToolPresets, RefusalsWriteNothing) {
    auto existing = created({{"name", "Mine"}});
    const std::string eighty(80, 'a');
    const std::string eighty_letters = [] {
        std::string text;
        for (int index = 0; index < 80; ++index) text += "é";
        return text;
    }();
    ASSERT_EQ(create({{"name", eighty}}).status, 200);
    ASSERT_EQ(create({{"name", eighty_letters}}).status, 200) << "counted in characters, not bytes";
    ASSERT_EQ(create({{"name", "mine"}}).status, 200) << "letter case makes another name";
    auto before = count("tool_presets");

    struct Case {
        const char* label;
        json body;
        int status;
        std::string message;  // empty: the body reader's refusal
    };
    const std::vector<Case> cases = {
        {"blank name", {{"name", " \t "}}, 400, "preset name cannot be empty"},
        {"81 characters", {{"name", eighty + "b"}}, 400, "preset name too long (max 80 characters)"},
        {"unknown category",
         {{"name", "X"}, {"included_categories", {"web", "Web"}}},
         400,
         "unknown ToolCategory: 'Web'. Valid values: [\"entity_read\", \"entity_write\", \"schema\", "
         "\"query\", "
         "\"relationship\", \"web\", \"browser\", \"integrations\", \"filesystem\", \"search\", \"skills\", "
         "\"docs\", \"protocols\", \"orchestration\", \"library\", \"authoring\", \"execution\"]"},
        {"same name once trimmed", {{"name", " Mine "}}, 409, "a preset with this name already exists"},
        {"no name", {{"included_categories", json::array()}}, 422, ""},
        {"null list", {{"name", "X"}, {"also_include", nullptr}}, 422, ""},
        {"server id that is no UUID", {{"name", "X"}, {"mcp_servers", {"nope"}}}, 422, ""},
    };
    for (const auto& c : cases) {
        auto answer = create(c.body);
        if (c.message.empty())
            EXPECT_EQ(answer.status, c.status) << c.label << ": " << answer.body;
        else
            expect_error(answer, c.status, c.status == 409 ? "CONFLICT" : "BAD_REQUEST", c.message, c.label);
    }
    auto renamed = client().send_json("PATCH", item(existing), {{"name", "mine"}});
    expect_error(renamed, 409, "CONFLICT", "a preset with this name already exists", "rename onto another");
    EXPECT_EQ(client().send_json("PATCH", item(existing), {{"name", "Mine"}}).status, 200)
        << "renaming to its own name";
    EXPECT_EQ(count("tool_presets"), before);
    EXPECT_EQ(client().get(item(existing)).json()["name"], "Mine");
}

TEST_F(ToolPresets, AnotherUsersPresetIsLikeAMissingOneAndBuiltInsStay) {
    auto mine = created({{"name", "Mine"}});
    auto built_in =
        query_value(main_pool(),
                    "INSERT INTO tool_presets (user_id, name, is_built_in) VALUES ($1::uuid, 'Read-only', "
                    "TRUE) RETURNING preset_id",
                    kDefaultUser);
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        EXPECT_EQ(client().get(kPresets).json()["presets"], json::array());
        expect_error(client().get(item(mine)), 404, "NOT_FOUND", "not found", "GET of another's");
        expect_error(client().send_json("PATCH", item(mine), {{"name", "Stolen"}}), 404, "NOT_FOUND",
                     "not found", "PATCH of another's");
        expect_error(client().request("DELETE", item(mine)), 404, "NOT_FOUND", "not found",
                     "DELETE of another's");
        expect_error(client().request("DELETE", std::string(kPresets) + "/" + built_in), 404, "NOT_FOUND",
                     "not found", "another's built-in");
    }
    EXPECT_EQ(client().get(item(mine)).json(), mine);
    expect_error(client().request("DELETE", std::string(kPresets) + "/" + built_in), 403, "FORBIDDEN",
                 "built-in Tool Presets cannot be deleted", "own built-in");
    EXPECT_EQ(count("tool_presets"), "2");
    EXPECT_EQ(client().get(std::string(kPresets) + "/not-a-uuid").status, 400);
}

TEST_F(ToolPresets, ListIsNewestFirstAndTemplatesAreFixed) {
    auto first = created({{"name", "First"}});
    auto second = created({{"name", "Second"}});
    ASSERT_EQ(client().send_json("PATCH", item(first), json::object()).status, 200);
    auto listed = client().get(kPresets).json()["presets"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["preset_id"], first["preset_id"]);
    EXPECT_EQ(listed[1]["preset_id"], second["preset_id"]);

    auto templates = client().get("/api/agent/tool-preset-templates");
    ASSERT_EQ(templates.status, 200) << templates.body;
    auto list = templates.json()["templates"];
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> names;
    auto ordered = nlohmann::ordered_json::parse(templates.body);
    for (const auto& entry : ordered["templates"]) {
        names.push_back(entry["name"]);
        EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"name", "description", "included_categories",
                                                            "also_include", "also_exclude"}));
        EXPECT_EQ(entry["also_include"], json::array());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Read-only", "Read & Propose Writes", "Outreach",
                                               "Filesystem-read", "Coding"}));
    EXPECT_EQ(list[2]["included_categories"], json({"integrations", "web", "entity_read", "relationship"}));
}

TEST_F(ToolPresets, BindingsTieSubjectsToPresets) {
    auto preset = created({{"name", "Sales"}});
    auto other_preset = created({{"name", "Support"}});
    auto preset_id = preset["preset_id"].get<std::string>();
    auto zeta = entity_type(kDefaultUser, "Zeta");
    auto alpha = entity_type(kDefaultUser, "alpha");
    auto customers = group(kDefaultUser, "Customers");
    auto bind = [&](const std::string& kind, const std::string& id, const std::string& preset_for) {
        return client().send_json("POST", kBindings,
                                  {{"scope_kind", kind}, {"scope_id", id}, {"preset_id", preset_for}});
    };

    auto first = bind("entity_type", alpha, preset_id);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(keys_of(first.body), (std::vector<std::string>{"binding_id", "user_id", "scope_kind",
                                                             "scope_id", "preset_id", "created_at"}));
    ASSERT_EQ(bind("group", customers, preset_id).status, 200);
    ASSERT_EQ(bind("entity_type", zeta, preset_id).status, 200);
    expect_error(bind("entity_type", alpha, other_preset["preset_id"]), 409, "CONFLICT",
                 "this scope is already bound to a preset", "second binding of a subject");

    // Entity types before groups; names by bytes, so Zeta before alpha.
    auto listed = client().get(kBindings);
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto rows = listed.json()["bindings"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["scope_name"], "Zeta");
    EXPECT_EQ(rows[1]["scope_name"], "alpha");
    EXPECT_EQ(rows[2]["scope_name"], "Customers");
    EXPECT_EQ(rows[1]["preset_name"], "Sales");
    EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(listed.body)["bindings"][0]),
              (std::vector<std::string>{"binding_id", "scope_kind", "scope_id", "scope_name", "preset_id",
                                        "preset_name", "created_at"}));
    auto groups = client().get(std::string(kBindings) + "?scope_kind=group").json()["bindings"];
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["scope_id"], customers);
    expect_error(client().get(std::string(kBindings) + "?scope_kind="), 400, "BAD_REQUEST",
                 "invalid scope_kind ''", "empty kind");
    expect_error(client().get(std::string(kBindings) + "?scope_kind=Group"), 400, "BAD_REQUEST",
                 "invalid scope_kind 'Group'", "kind in another case");

    // Changing the preset keeps the subject and the creation time.
    auto target = std::string(kBindings) + "/" + first.json()["binding_id"].get<std::string>();
    auto moved = client().send_json("PATCH", target, {{"preset_id", other_preset["preset_id"]}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    auto expected = first.json();
    expected["preset_id"] = other_preset["preset_id"];
    EXPECT_EQ(moved.json(), expected);

    // A deleted entity type hides its binding, which can still be deleted.
    query_value(main_pool(), "DELETE FROM custom_entity_types WHERE entity_type_id = $1::uuid RETURNING 1",
                alpha);
    EXPECT_EQ(client().get(kBindings).json()["bindings"].size(), 2u);
    EXPECT_EQ(client().request("DELETE", target).status, 204);
    expect_error(client().request("DELETE", target), 404, "NOT_FOUND", "not found", "deleted twice");

    // Deleting a preset takes its bindings along.
    ASSERT_EQ(client().request("DELETE", item(preset)).status, 204);
    EXPECT_EQ(client().get(kBindings).json(), json({{"bindings", json::array()}}));
    EXPECT_EQ(count("tool_preset_bindings"), "0");
}

TEST_F(ToolPresets, BindingRefusalsWriteNothing) {
    auto preset = created({{"name", "Mine"}})["preset_id"].get<std::string>();
    auto type = entity_type(kDefaultUser, "Clients");
    auto strangers_type = entity_type(kStranger, "Theirs");
    std::string strangers_preset;
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        strangers_preset = created({{"name", "Theirs"}})["preset_id"].get<std::string>();
    }
    auto missing = Uuid::new_v4().to_string();
    struct Case {
        const char* label;
        json body;
        int status;
        std::string code, message;
    };
    const std::vector<Case> cases = {
        {"preset and subject missing: the preset first",
         {{"scope_kind", "entity_type"}, {"scope_id", missing}, {"preset_id", missing}},
         404,
         "NOT_FOUND",
         "not found"},
        {"another user's preset",
         {{"scope_kind", "entity_type"}, {"scope_id", type}, {"preset_id", strangers_preset}},
         404,
         "NOT_FOUND",
         "not found"},
        {"another user's type",
         {{"scope_kind", "entity_type"}, {"scope_id", strangers_type}, {"preset_id", preset}},
         400,
         "BAD_REQUEST",
         "scope entity_type " + strangers_type + " not found"},
        {"a type given as a group",
         {{"scope_kind", "group"}, {"scope_id", type}, {"preset_id", preset}},
         400,
         "BAD_REQUEST",
         "scope group " + type + " not found"},
    };
    for (const auto& c : cases)
        expect_error(client().send_json("POST", kBindings, c.body), c.status, c.code, c.message, c.label);
    for (const char* kind : {"Entity_type", "groups", ""})
        EXPECT_EQ(client()
                      .send_json("POST", kBindings,
                                 {{"scope_kind", kind}, {"scope_id", type}, {"preset_id", preset}})
                      .status,
                  422)
            << kind;
    EXPECT_EQ(count("tool_preset_bindings"), "0");

    auto made = client().send_json(
        "POST", kBindings,
        {{"scope_kind", "entity_type"}, {"scope_id", type}, {"preset_id", preset}, {"x", 1}});
    ASSERT_EQ(made.status, 200) << made.body;
    auto target = std::string(kBindings) + "/" + made.json()["binding_id"].get<std::string>();
    expect_error(client().send_json("PATCH", target, {{"preset_id", strangers_preset}}), 404, "NOT_FOUND",
                 "not found", "PATCH to another user's preset");
    {
        support::ScopedEnv other("ORVEL_USER_ID", kStranger);
        EXPECT_EQ(client().get(kBindings).json()["bindings"], json::array());
        expect_error(client().send_json("PATCH", target, {{"preset_id", strangers_preset}}), 404, "NOT_FOUND",
                     "not found", "PATCH of another's binding");
        expect_error(client().request("DELETE", target), 404, "NOT_FOUND", "not found",
                     "DELETE of another's binding");
    }
    EXPECT_EQ(client().get(kBindings).json()["bindings"][0]["preset_id"], preset);
}

}  // namespace
}  // namespace app_test
