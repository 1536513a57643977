// Launchers and conversations over HTTP: the launchers offered for a
// conversation (built-in starters seeded once, the user's own ones by
// subject and folder), and switching a conversation to a launcher: scope
// widened without repeats, persona, preset and tools replaced, the model
// adopted only while the conversation is empty, and a step recorded.

#include "conversations/launchers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace agent = orvel_backend::routes::agent;

constexpr std::string_view kNoSuchId = "9b2d1c7e-0000-4000-8000-000000000099";

TEST(LauncherPathOverlap, EitherPathWithinTheOtherBySlashOnly) {
    struct Case {
        const char* folder;
        const char* path;
        bool overlaps;
    };
    for (auto [folder, path, overlaps] :
         std::initializer_list<Case>{{"/data/projects", "/data/projects/", true},
                                     {"/data/projects", "/data/projects/a.txt", true},
                                     {"/data/projects", "/data", true},
                                     {"/data/projects/", "/data/projects", true},
                                     {"/data/projects", "/data/projects-old", false},
                                     {"/data/projects", "/data/proj", false},
                                     {"/", "/anything/at/all", true},
                                     {"C:\\data", "C:\\data\\notes.txt", false},
                                     {"C:/data", "C:/data/notes.txt", true},
                                     {"/Data", "/data", false}}) {
        EXPECT_EQ(agent::paths_overlap(folder, path), overlaps) << folder << " vs " << path;
    }
}

class LauncherRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
        persona_ =
            query_value(main_pool(),
                        "INSERT INTO personas (user_id, name, system_prompt) VALUES ($1::uuid, 'Analyst', "
                        "'You are the analyst persona.') RETURNING persona_id",
                        user_);
    }

    std::string sql(std::string_view statement, const std::string& first = {},
                    const std::string& second = {}) const {
        if (second.empty())
            return first.empty() ? query_value(main_pool(), statement)
                                 : query_value(main_pool(), statement, first);
        return query_value(main_pool(), statement, first, second);
    }
    std::string new_user() const {
        return sql("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }
    // A conversation stored directly, with the given input types and folders
    // (PostgreSQL array literals).
    std::string conversation_of(const std::string& user, const std::string& types = "{}",
                                const std::string& folders = "{}") const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_sessions (user_id, model, system_prompt, input_entity_type_ids, "
            "input_folders) VALUES ($1::uuid, 'conversation-model', 'old prompt', $2::uuid[], "
            "$3::text[]) RETURNING session_id",
            user, types, folders);
    }
    std::string entity_type(const std::string& name, const std::string& group = {}) const {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name, group_id) VALUES ($1::uuid, $2, "
                           "NULLIF($3, '')::uuid) RETURNING entity_type_id",
                           user_, name, group);
    }
    std::string group(const std::string& name) const {
        return sql("INSERT INTO entity_groups (user_id, name) VALUES ($1::uuid, $2) RETURNING group_id",
                   user_, name);
    }
    std::string launcher(const std::string& name, const std::string& columns = "",
                         const std::string& values = "") const {
        return query_value(main_pool(),
                           "INSERT INTO launchers (user_id, name, persona_id" + columns +
                               ") VALUES ($1::uuid, $2, $3::uuid" + values + ") RETURNING launcher_id",
                           user_, name, persona_);
    }
    void subject(const std::string& launcher_id, const std::string& kind, const std::string& id) const {
        query_value(main_pool(),
                    "INSERT INTO launcher_subjects (launcher_id, scope_kind, scope_id) VALUES ($1::uuid, $2, "
                    "$3::uuid)",
                    launcher_id, kind, id);
    }
    support::HttpResponse offers(const std::string& conversation) const {
        return client().get("/api/agent/conversations/" + conversation + "/launchers");
    }
    support::HttpResponse apply(const std::string& conversation, const std::string& launcher_id) const {
        return client().send_json("POST", "/api/agent/conversations/" + conversation + "/launcher",
                                  {{"launcher_id", launcher_id}});
    }
    static std::vector<std::string> offered(const json& answer) {
        std::vector<std::string> names;
        for (const auto& entry : answer["launchers"])
            names.push_back(entry["name"].get<std::string>() + ":" + entry["relevance"].get<std::string>());
        return names;
    }
    std::string seeded_counts() const {
        return sql(
            "SELECT (SELECT count(*) FROM personas WHERE user_id = $1::uuid) || '/' || "
            "(SELECT count(*) FROM tool_presets WHERE user_id = $1::uuid) || '/' || "
            "(SELECT count(*) FROM launchers WHERE user_id = $1::uuid)",
            user_);
    }

    std::string user_;
    std::string persona_;
};

TEST_F(LauncherRoutes, TheFirstListingSeedsTheStartersOnceAndOffersThemAheadOfTheUsersOwn) {
    auto conversation = conversation_of(user_);
    launcher("Mine");
    auto first = offers(conversation);
    ASSERT_EQ(first.status, 200) << first.body;
    auto names = offered(first.json());
    ASSERT_EQ(names.size(), 4u) << first.body;
    for (const auto* starter : {"Assistant:contextless", "Read-only:contextless", "Creator:contextless"})
        EXPECT_NE(std::find(names.begin(), names.begin() + 3, starter), names.begin() + 3) << starter;
    EXPECT_EQ(names[3], "Mine:contextless");
    EXPECT_EQ(seeded_counts(), "2/2/4");

    auto entry = nlohmann::ordered_json::parse(first.body)["launchers"][0];
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "launcher_id", "user_id", "name", "persona_id", "tool_preset_id", "input_folders",
                        "scope_to_paths", "write_folders", "default_model", "default_provider_kind",
                        "default_cloud_provider", "default_local_provider_id", "added_skills", "is_built_in",
                        "subjects", "created_at", "updated_at", "relevance"}));
    EXPECT_EQ(
        sql("SELECT tool_preset_id IS NOT NULL FROM launchers WHERE user_id = $1::uuid AND name = 'Creator'",
            user_),
        "t");

    ASSERT_EQ(offers(conversation).status, 200);
    EXPECT_EQ(seeded_counts(), "2/2/4") << "a second listing seeds nothing more";
}

TEST_F(LauncherRoutes, OwnLaunchersAreOfferedWhenASubjectOrAFolderMeetsTheConversation) {
    auto grouped = group("Sales");
    auto leads = entity_type("Leads", grouped);
    auto other = entity_type("Other");
    auto by_type = launcher("By type");
    subject(by_type, "entity_type", leads);
    auto by_group = launcher("By group");
    subject(by_group, "group", grouped);
    auto elsewhere = launcher("Elsewhere");
    subject(elsewhere, "entity_type", other);
    launcher("By folder", ", input_folders", ", '{/data/projects}'");
    launcher("Far folder", ", write_folders", ", '{/data/projects-old}'");

    auto matching = offers(conversation_of(user_, "{" + leads + "}", "{/data/projects/a.txt}"));
    ASSERT_EQ(matching.status, 200) << matching.body;
    auto names = offered(matching.json());
    std::vector<std::string> own(names.begin() + 3, names.end());
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (std::vector<std::string>{"By folder:context_match", "By group:context_match",
                                             "By type:context_match"}));

    auto bare = offers(conversation_of(user_));
    ASSERT_EQ(bare.status, 200) << bare.body;
    EXPECT_EQ(offered(bare.json()).size(), 3u) << "only the starters fit a conversation without context";
}

TEST_F(LauncherRoutes, AUserWhoseOwnPersonaHasTheStarterNameStillGetsAList) {
    sql("INSERT INTO personas (user_id, name, system_prompt) VALUES ($1::uuid, 'General Assistant', 'mine')",
        user_);
    launcher("Mine");
    auto answer = offers(conversation_of(user_));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(offered(answer.json()), std::vector<std::string>{"Mine:contextless"});
}

TEST_F(LauncherRoutes, ALauncherSwitchWidensTheScopeOnceReplacesToolsAndRecordsEachSwitch) {
    auto grouped = group("Sales");
    auto leads = entity_type("Leads", grouped);
    auto accounts = entity_type("Accounts", grouped);
    auto contacts = entity_type("Contacts");
    auto server = support::uuid("11111111-2222-4333-8444-555555555555").to_string();
    auto preset =
        sql("INSERT INTO tool_presets (user_id, name, included_categories, mcp_servers) VALUES ($1::uuid, "
            "'Readers', '{entity_read}', ARRAY[$2::uuid]) RETURNING preset_id",
            user_, server);
    sql("UPDATE personas SET tool_preset_id = $2::uuid WHERE persona_id = $1::uuid", persona_, preset);
    auto chosen = launcher("Researcher", ", input_folders, write_folders, default_model",
                           ", '{/data/in,/data/shared}', '{/data/out}', 'launcher-model'");
    subject(chosen, "entity_type", contacts);
    subject(chosen, "group", grouped);
    auto conversation = conversation_of(user_, "{" + leads + "}", "{/data/shared}");

    auto answer = apply(conversation, chosen);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto body = answer.json();
    EXPECT_EQ(body["status"], "switched");
    EXPECT_EQ(body["launcher_name"], "Researcher");
    EXPECT_EQ(body["persona_id"], persona_);
    EXPECT_EQ(body["preset_id"], preset);
    ASSERT_TRUE(body["enabled_tools"].is_array());
    EXPECT_NE(std::find(body["enabled_tools"].begin(), body["enabled_tools"].end(), "list_entity_types"),
              body["enabled_tools"].end());
    auto types = body["input_entity_type_ids"].get<std::vector<std::string>>();
    ASSERT_EQ(types.size(), 3u) << answer.body;
    EXPECT_EQ(types[0], leads);
    EXPECT_EQ(types[1], contacts);
    EXPECT_EQ(types[2], accounts);
    EXPECT_EQ(body["input_folders"], json({"/data/shared", "/data/in"}));
    EXPECT_EQ(body["write_folders"], json({"/data/out"}));
    EXPECT_EQ(body["scope_to_paths"], false);
    EXPECT_EQ(body["model"], "launcher-model");
    EXPECT_TRUE(body["provider_kind"].is_null());

    EXPECT_EQ(
        sql("SELECT persona_id || '|' || preset_id || '|' || model || '|' || array_length(enabled_tools, 1) "
            "|| '|' || array_to_string(active_mcp_servers, ',') || '|' || array_to_string(input_folders, "
            "',') "
            "FROM agent_sessions WHERE session_id = $1::uuid",
            conversation),
        persona_ + "|" + preset + "|launcher-model|" + std::to_string(body["enabled_tools"].size()) + "|" +
            server + "|/data/shared,/data/in");
    auto prompt = sql("SELECT system_prompt FROM agent_sessions WHERE session_id = $1::uuid", conversation);
    EXPECT_TRUE(prompt.starts_with("You are the analyst persona.")) << prompt;

    auto again = apply(conversation, chosen);
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json()["input_entity_type_ids"], body["input_entity_type_ids"]);
    EXPECT_EQ(again.json()["input_folders"], body["input_folders"]);
    EXPECT_EQ(sql("SELECT count(*) || '|' || max(content) || '|' || max(tool_input ->> 'launcher_name') FROM "
                  "agent_steps WHERE session_id = $1::uuid AND step_type = 'launcher_switch'",
                  conversation),
              "2|Switched launcher to \"Researcher\"|Researcher");
}

TEST_F(LauncherRoutes, AStartedConversationKeepsItsModelAndAPresetlessLauncherClearsTheTools) {
    auto conversation = conversation_of(user_);
    sql("UPDATE agent_sessions SET enabled_tools = '{get_row}' WHERE session_id = $1::uuid", conversation);
    sql("INSERT INTO agent_messages (session_id, role, content) VALUES ($1::uuid, 'user', '[]')",
        conversation);
    auto plain = launcher("Plain", ", default_model", ", 'launcher-model'");
    auto answer = apply(conversation, plain);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["model"], "conversation-model");
    EXPECT_TRUE(answer.json()["preset_id"].is_null());
    EXPECT_TRUE(answer.json()["enabled_tools"].is_null());
    EXPECT_EQ(
        sql("SELECT model || '|' || (enabled_tools IS NULL) FROM agent_sessions WHERE session_id = $1::uuid",
            conversation),
        "conversation-model|true");
}

TEST_F(LauncherRoutes, RefusalsChangeNothing) {
    auto conversation = conversation_of(user_);
    auto scoped = launcher("Scoped", ", scope_to_paths", ", TRUE");
    expect_error(apply(conversation, scoped), 400, "BAD_REQUEST",
                 "applying this launcher would enable path-scoping with no paths in scope", "no paths");

    auto stranger = new_user();
    auto foreign_conversation = conversation_of(stranger);
    expect_error(apply(foreign_conversation, launcher("Any")), 404, "NOT_FOUND", "not found",
                 "foreign conversation");
    expect_error(offers(foreign_conversation), 404, "NOT_FOUND", "not found", "foreign offers");
    expect_error(offers(std::string(kNoSuchId)), 404, "NOT_FOUND", "not found", "missing offers");
    expect_error(apply(conversation, std::string(kNoSuchId)), 404, "NOT_FOUND", "not found",
                 "missing launcher");

    EXPECT_EQ(sql("SELECT (persona_id IS NULL) || '|' || scope_to_orvel || '|' || system_prompt FROM "
                  "agent_sessions "
                  "WHERE session_id = $1::uuid",
                  conversation),
              "true|false|old prompt");
    EXPECT_EQ(sql("SELECT count(*) FROM agent_steps"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM launchers WHERE user_id = $1::uuid", stranger), "0")
        << "nothing is seeded for a conversation that is not found";
}

}  // namespace
}  // namespace app_test
