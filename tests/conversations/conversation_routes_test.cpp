// Creating a conversation, changing its scope and its model over HTTP: the
// stored row, the user's defaults it takes, the provider checks, ownership,
// and the body reading every conversation route shares.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kConversations = "/api/agent/conversations";
constexpr std::string_view kSomeRow = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kNoSuchConversation = "9b2d1c7e-0000-4000-8000-000000000099";
constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kNoKeyMessage =
    "no stored key for cloud provider 'openai' — add one in Settings → LLM before selecting its models";

class ConversationRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
    }

    support::HttpResponse create(const json& body) const {
        return client().send_json("POST", kConversations, body);
    }
    // A conversation of the default user, created over HTTP.
    std::string new_conversation(const json& body = json::object()) const {
        auto answer = create(body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json().value("session_id", "");
    }
    std::string new_user() const {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }
    std::string conversation_of(const std::string& user) const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1::uuid, 'm', '') "
            "RETURNING session_id",
            user);
    }
    std::string entity_type_of(const std::string& user, const std::string& name) const {
        return query_value(main_pool(),
                           "INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, $2) "
                           "RETURNING entity_type_id",
                           user, name);
    }
    std::string count_sessions() const {
        return query_value(main_pool(), "SELECT count(*) FROM agent_sessions");
    }
    void store_custom_key(const std::string& model) const {
        auto answer = client().send_json("PATCH", "/api/settings/llm",
                                         {{"provider", "custom"},
                                          {"api_key", "k-secret"},
                                          {"base_url", "http://127.0.0.1:9/v1"},
                                          {"model", model},
                                          {"active_provider", "custom"}});
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    std::string user_;
};

TEST_F(ConversationRoutes, TheEmptyBodyOpensAFreeformConversationOnTheUsersDefaults) {
    ASSERT_EQ(
        query_value(main_pool(),
                    "WITH persona AS (INSERT INTO personas (user_id, name, system_prompt) VALUES ($1::uuid, "
                    "'analyst', 'You are the ledger analyst.') RETURNING persona_id) "
                    "INSERT INTO user_agent_defaults (user_id, default_persona_id, default_next_turn_n) "
                    "SELECT $1::uuid, persona_id, 9 FROM persona RETURNING 1",
                    user_),
        "1");
    auto answer = create(json::object());
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto row = answer.json();
    EXPECT_EQ(row["user_id"], user_);
    EXPECT_EQ(row["entry_point"], "freeform");
    EXPECT_EQ(row["model"], "claude-sonnet-4-20250514") << "no key stored: the server's default model";
    EXPECT_TRUE(row["provider_kind"].is_null());
    EXPECT_TRUE(row["enabled_tools"].is_null()) << "no list: the default tool set";
    EXPECT_TRUE(row["input_row_ids"].is_null());
    EXPECT_EQ(row["next_turn_default_n"], 9);
    EXPECT_EQ(row["persona_id"], query_value(main_pool(), "SELECT persona_id FROM personas"));
    EXPECT_TRUE(row["system_prompt"].get<std::string>().starts_with("You are the ledger analyst."))
        << row["system_prompt"];
    EXPECT_EQ(query_value(main_pool(), "SELECT entry_point FROM agent_sessions WHERE session_id = $1::uuid",
                          row["session_id"].get<std::string>()),
              "freeform");
}

TEST_F(ConversationRoutes, TheStoredRowCarriesTheRequestsScopeAndChoices) {
    auto read_type = entity_type_of(user_, "Invoice");
    auto write_type = entity_type_of(user_, "Payment");
    auto row_id = std::string(kSomeRow);
    auto answer = create({{"entry_point", "entity_type"},
                          {"entry_point_id", read_type},
                          {"input_entity_type_ids", {read_type}},
                          {"output_entity_type_id", write_type},
                          {"input_row_ids", {row_id}},
                          {"title", "Reconcile March"},
                          {"enabled_tools", json::array()},
                          {"model", "my-model"},
                          {"some_future_key", {{"nested", {1, 2}}}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto row = answer.json();
    EXPECT_EQ(row["entry_point"], "entity_type");
    EXPECT_EQ(row["entry_point_id"], read_type);
    EXPECT_EQ(row["input_entity_type_ids"], json({read_type}));
    EXPECT_EQ(row["output_entity_type_ids"], json({write_type}));
    EXPECT_EQ(row["input_row_ids"], json({row_id}));
    EXPECT_EQ(row["title"], "Reconcile March");
    EXPECT_EQ(row["enabled_tools"], json::array()) << "an empty list is a choice of no tools";
    EXPECT_EQ(row["model"], "my-model");
}

TEST_F(ConversationRoutes, AStoredKeyDecidesTheProviderUnlessTheRequestNamesOne) {
    store_custom_key("served-model");
    auto followed = create(json::object()).json();
    EXPECT_EQ(followed["provider_kind"], "cloud");
    EXPECT_EQ(followed["cloud_provider"], "custom");
    EXPECT_EQ(followed["model"], "served-model");

    auto explicit_choice =
        create({{"provider_kind", "cloud"}, {"cloud_provider", "custom"}, {"model", ""}}).json();
    EXPECT_EQ(explicit_choice["model"], "") << "an explicit choice keeps its model as sent";

    auto ignored = create({{"cloud_provider", "openai"}, {"model", ""}}).json();
    EXPECT_EQ(ignored["cloud_provider"], "custom") << "without a kind the provider fields are ignored";
    EXPECT_EQ(ignored["model"], "served-model") << "an empty model counts as not given";
}

TEST_F(ConversationRoutes, RefusedChoicesAnswer400AndStoreNothing) {
    auto foreign_user = new_user();
    auto foreign_provider =
        query_value(main_pool(),
                    "INSERT INTO user_local_providers (user_id, name, kind, base_url, model) "
                    "VALUES ($1::uuid, 'theirs', 'ollama', 'http://127.0.0.1:9', 'm') RETURNING id",
                    foreign_user);
    auto foreign_persona =
        query_value(main_pool(),
                    "INSERT INTO personas (user_id, name, system_prompt) VALUES ($1::uuid, 'p', '') "
                    "RETURNING persona_id",
                    foreign_user);
    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::initializer_list<Case>{
             {json{{"scope_to_paths", true}},
              "scope_to_paths requires at least one input/write file or folder entry"},
             {json{{"provider_kind", "Cloud"}},
              "invalid provider_kind 'Cloud' (expected 'cloud' or 'local')"},
             {json{{"provider_kind", "cloud"}}, "provider_kind=cloud requires cloud_provider"},
             {json{{"provider_kind", "cloud"}, {"cloud_provider", "openai"}}, std::string(kNoKeyMessage)},
             {json{{"provider_kind", "local"}}, "provider_kind=local requires local_provider_id"},
             {json{{"provider_kind", "local"}, {"local_provider_id", foreign_provider}},
              "local_provider_id does not exist or is not owned by the user"},
             {json{{"persona_id", foreign_persona}},
              "explicit persona_id does not exist or is not owned by the user"},
         }) {
        expect_error(create(body), 400, "BAD_REQUEST", message, body.dump());
    }
    EXPECT_EQ(count_sessions(), "0");
}

TEST_F(ConversationRoutes, PathListsStayInsideTheGrantedFoldersAndAreStoredCanonical) {
    support::TempDir folder{"conversation-paths"};
    auto base = fs::canonical(folder.path());
    fs::create_directories(base / "granted" / "docs");
    fs::create_directories(base / "elsewhere");
    auto grant = client().send_json("PUT", "/api/settings/agent-defaults",
                                    {{"default_fs_roots", {(base / "granted").string()}},
                                     {"default_fs_write_roots", {(base / "granted").string()}}});
    ASSERT_EQ(grant.status, 200) << grant.body;

    auto outside = create({{"input_folders", {(base / "elsewhere").string()}}, {"scope_to_paths", true}});
    EXPECT_EQ(outside.status, 400) << outside.body;
    EXPECT_EQ(count_sessions(), "0");

    auto inside = create({{"input_folders", {(base / "granted" / "docs" / ".").string()}},
                          {"write_folders", {(base / "granted").string()}},
                          {"scope_to_paths", true}});
    ASSERT_EQ(inside.status, 200) << inside.body;
    EXPECT_EQ(inside.json()["input_folders"], json({(base / "granted" / "docs").string()}));
    EXPECT_EQ(inside.json()["write_folders"], json({(base / "granted").string()}));
}

// Every conversation route reads its body by the same rules; the answers are
// the HTTP layer's plain-text refusals, and nothing is stored.
TEST_F(ConversationRoutes, BodiesAreReadByOneSetOfRules) {
    auto conversation = new_conversation();
    std::string scope = std::string(kConversations) + "/" + conversation + "/scope";
    std::string extend = std::string(kConversations) + "/" + conversation + "/extend-scope";
    std::string model = std::string(kConversations) + "/" + conversation + "/model";
    struct Case {
        std::string target;
        std::string method;
        std::string body;
        int status;
        std::string text;  // the start of the plain-text answer
    };
    const std::string parse = "Failed to parse the request body as JSON";
    const std::string data = "Failed to deserialize the JSON body into the target type: ";
    for (const auto& c : std::initializer_list<Case>{
             {std::string(kConversations), "POST", "{\"title\": ", 400, parse},
             {std::string(kConversations), "POST", "{} x", 400, parse},
             {std::string(kConversations), "POST", "[]x", 400, parse},
             {std::string(kConversations), "POST", "\"text\"", 422, data},
             {std::string(kConversations), "POST", "{\"scope_to_paths\": null}", 422,
              data + "scope_to_paths"},
             {std::string(kConversations), "POST", "{\"input_files\": null}", 422, data + "input_files"},
             {std::string(kConversations), "POST", "{\"title\": \"a\", \"title\": \"a\"}", 422,
              data + "duplicate field `title`"},
             {std::string(kConversations), "POST",
              "{\"input_entity_type_ids\": [\"" + std::string(kSomeRow) + "\", \"nope\"]}", 422,
              data + "input_entity_type_ids[1]"},
             {std::string(kConversations), "POST", "{\"enabled_tools\": \"read_file\"}", 422,
              data + "enabled_tools"},
             {scope, "PATCH", "{\"entity_type_id\": \"" + std::string(kSomeRow) + "\"}", 422,
              data + "missing field `mode`"},
             {scope, "PATCH", "{\"entity_type_id\": \"" + std::string(kSomeRow) + "\", \"mode\": \"Read\"}",
              422, data + "mode"},
             {extend, "POST", "{\"entity_type_ids\": [], \"mode\": null}", 422, data + "mode"},
             {model, "PATCH", "{\"local_provider_id\": 5}", 422, data + "local_provider_id"},
         }) {
        auto answer = client().request(c.method, c.target, c.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(answer.status, c.status)
            << c.method << " " << c.target << " " << c.body << ": " << answer.body;
        EXPECT_TRUE(answer.body.starts_with(c.text)) << c.body << ": " << answer.body;
    }
    auto untyped = client().request("POST", kConversations, "{}", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(untyped.status, 415);
    EXPECT_EQ(untyped.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(count_sessions(), "1") << "only the conversation the test opened";
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM agent_steps"), "0");

    // Null is "not given" for an optional field; unknown keys are skipped.
    auto nulls = create({{"title", nullptr}, {"input_row_ids", nullptr}, {"Title", "other key"}});
    ASSERT_EQ(nulls.status, 200) << nulls.body;
    EXPECT_TRUE(nulls.json()["title"].is_null());
    EXPECT_TRUE(nulls.json()["input_row_ids"].is_null());
}

TEST_F(ConversationRoutes, ScopeModesMoveOneTypeAndExtensionsOnlyAdd) {
    auto invoices = entity_type_of(user_, "Invoice");
    auto payments = entity_type_of(user_, "Payment");
    auto conversation = new_conversation(
        {{"input_entity_type_ids", {invoices, invoices}}, {"input_row_ids", {std::string(kSomeRow)}}});
    std::string base = std::string(kConversations) + "/" + conversation;

    auto to_write =
        client().send_json("PATCH", base + "/scope", {{"entity_type_id", invoices}, {"mode", "write"}});
    ASSERT_EQ(to_write.status, 200) << to_write.body;
    EXPECT_EQ(to_write.json(), json({{"status", "ok"},
                                     {"mode", "write"},
                                     {"input_entity_type_ids", json::array()},
                                     {"output_entity_type_ids", {invoices}}}))
        << "both occurrences leave the read list";
    EXPECT_EQ(query_value(main_pool(), "SELECT input_row_ids IS NULL FROM agent_sessions"), "t")
        << "a scope change ends the row focus";

    auto extended = client().send_json("POST", base + "/extend-scope",
                                       {{"entity_type_ids", {payments, invoices, payments}}});
    ASSERT_EQ(extended.status, 200) << extended.body;
    EXPECT_EQ(extended.json(), json({{"status", "extended"},
                                     {"mode", "read_write"},
                                     {"input_entity_type_ids", {payments, invoices}},
                                     {"output_entity_type_ids", {invoices, payments}}}));

    auto read_only =
        client().send_json("PATCH", base + "/scope", {{"entity_type_id", payments}, {"mode", "read"}});
    EXPECT_EQ(read_only.json()["input_entity_type_ids"], json({payments, invoices})) << "kept at its place";
    EXPECT_EQ(read_only.json()["output_entity_type_ids"], json({invoices}));

    EXPECT_EQ(
        query_value(
            main_pool(),
            "SELECT string_agg(step_type || ': ' || content, ' | ' ORDER BY step_order) FROM agent_steps"),
        "scope_assignment: User set scope of " + invoices + " to [write] | " +
            "scope_extension: User extended scope with 3 entity type(s) [read_write] | " +
            "scope_assignment: User set scope of " + payments + " to [read]");
    EXPECT_EQ(
        json::parse(query_value(
            main_pool(), "SELECT tool_input::text FROM agent_steps WHERE step_type = 'scope_extension'")),
        json({{"added_entity_type_ids", {payments, invoices, payments}}, {"mode", "read_write"}}))
        << "every id of the request, duplicates included";
}

TEST_F(ConversationRoutes, AnotherUsersConversationOrTypeIsRefused) {
    auto stranger = new_user();
    auto theirs = conversation_of(stranger);
    auto their_type = entity_type_of(stranger, "Secret");
    auto mine = new_conversation();
    std::string their_base = std::string(kConversations) + "/" + theirs;
    auto own_type = entity_type_of(user_, "Mine");

    expect_error(
        client().send_json("PATCH", their_base + "/scope", {{"entity_type_id", own_type}, {"mode", "read"}}),
        404, "NOT_FOUND", "not found", "scope");
    expect_error(client().send_json("POST", their_base + "/extend-scope", {{"entity_type_ids", {own_type}}}),
                 404, "NOT_FOUND", "not found", "extend");
    expect_error(client().send_json("PATCH", their_base + "/model", {{"model", "x"}}), 404, "NOT_FOUND",
                 "not found", "model");
    auto unknown = std::string(kConversations) + "/" + std::string(kNoSuchConversation) + "/model";
    expect_error(client().send_json("PATCH", unknown, {{"model", "x"}}), 404, "NOT_FOUND", "not found",
                 "unknown");

    auto widen = client().send_json("POST", std::string(kConversations) + "/" + mine + "/extend-scope",
                                    {{"entity_type_ids", json::array({own_type, their_type})}});
    EXPECT_EQ(widen.status, 400) << "a scope never comes to hold another user's type: " << widen.body;
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM agent_steps"), "0");
    EXPECT_EQ(
        query_value(main_pool(), "SELECT model FROM agent_sessions WHERE session_id = $1::uuid", theirs),
        "m");
}

TEST_F(ConversationRoutes, TheModelChangesOnlyBeforeTheFirstMessage) {
    auto conversation = new_conversation();
    std::string route = std::string(kConversations) + "/" + conversation + "/model";

    auto plain = client().send_json("PATCH", route, json::object());
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(plain.json(), json({{"model", "claude-sonnet-4-20250514"}, {"provider_kind", nullptr}}));

    expect_error(
        client().send_json("PATCH", route, {{"provider_kind", "cloud"}, {"cloud_provider", "openai"}}), 400,
        "BAD_REQUEST", kNoKeyMessage, "no key");
    store_custom_key("served-model");
    auto chosen =
        client().send_json("PATCH", route, {{"provider_kind", "cloud"}, {"cloud_provider", "custom"}});
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    EXPECT_EQ(chosen.json(), json({{"model", "served-model"}, {"provider_kind", "cloud"}}))
        << "no model named: the user's active model";
    EXPECT_EQ(
        query_value(main_pool(), "SELECT cloud_provider FROM agent_sessions WHERE session_id = $1::uuid",
                    conversation),
        "custom");

    query_value(
        main_pool(),
        "INSERT INTO agent_messages (session_id, role, content) VALUES ($1::uuid, 'user', '[]') RETURNING 1",
        conversation);
    expect_error(client().send_json("PATCH", route, {{"model", "other"}}), 409, "CONFLICT",
                 "the model is locked once the conversation has started — start a new conversation to use a "
                 "different model",
                 "started");
    EXPECT_EQ(query_value(main_pool(), "SELECT model FROM agent_sessions WHERE session_id = $1::uuid",
                          conversation),
              "served-model");
}

}  // namespace
}  // namespace app_test
