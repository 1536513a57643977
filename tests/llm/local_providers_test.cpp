// The local model servers over HTTP against a real database: the stored
// connection and its sealed key, the checks on what the user enters, the
// active provider and the local-mode switch; and the kind check against the
// fake provider server running as a local model server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "llm/llm_key_summary.hpp"
#include "llm/local_provider_service.hpp"
#include "llm/local_server_probe.hpp"
#include "support/app_harness.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace providers = services::local_provider_service;

constexpr std::string_view kRoute = "/api/llm/local-providers";
constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kStranger = "0f8fad5b-d9cb-469f-a165-70867728950f";
constexpr std::string_view kLongKey = "sk-local-0123456789-WXYZ";

class LocalProviders : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
    }

    std::string route(std::string_view id) const { return std::string(kRoute) + "/" + std::string(id); }

    json create(const json& body) const {
        auto answer = client().send_json("POST", kRoute, body);
        EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
        return answer.json();
    }
    json listing() const {
        auto answer = client().get(kRoute);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
    // A provider of another user, made over HTTP as that user.
    std::string strangers_provider() const {
        support::ScopedEnv other("ORVEL_USER_ID", std::string(kStranger));
        return create(
            {{"name", "theirs"}, {"kind", "ollama"}, {"base_url", "http://x"}, {"model", "m"}})["id"];
    }
    std::string column(std::string_view id, std::string_view expression) const {
        return query_value(main_pool(),
                           fmt::format("SELECT {} FROM user_local_providers WHERE id = $1::uuid", expression),
                           id);
    }

    support::ScopedEnv installation_key_{"ENCRYPTION_KEY", kInstallationKey};
    support::fake_provider::FakeProviderServer model_server_;
};

TEST_F(LocalProviders, ARegisteredServerIsStoredTrimmedWithItsKeySealed) {
    const std::string base_url = model_server_.base_url() + "/v1";
    auto made = create({{"name", "  Workstation  "},
                        {"kind", " ollama\t"},
                        {"base_url", " " + base_url + " "},
                        {"model", " fake-model "},
                        {"api_key", kLongKey}});
    EXPECT_EQ(made["name"], "Workstation");
    EXPECT_EQ(made["kind"], "ollama");
    EXPECT_EQ(made["base_url"], base_url);
    EXPECT_EQ(made["model"], "fake-model");
    EXPECT_EQ(made["key_hint"], models::key_hint(kLongKey));
    EXPECT_EQ(made["key_hint"].get<std::string>().find("sk-local"), std::string::npos);
    for (auto secret_key : {"api_key", "encrypted_key", "nonce"}) EXPECT_FALSE(made.contains(secret_key));
    std::vector<std::string> keys;
    const auto as_sent =
        nlohmann::ordered_json::parse(client().get(route(made["id"].get<std::string>())).body);
    for (const auto& item : as_sent.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "name", "kind", "base_url", "model",
                                              "key_hint", "created_at", "updated_at"}));
    const std::string id = made["id"];

    // Only the sealed form is in the table, and it opens to the key as entered.
    EXPECT_EQ(column(id, "length(nonce)"), "12");
    EXPECT_EQ(column(id, "position(convert_to('sk-local', 'UTF8') IN encrypted_key)"), "0");
    auto opened = providers::get_with_secret(main_pool(), UserId(uuid(kDefaultUser)), uuid(id));
    ASSERT_TRUE(opened && *opened) << (opened ? "absent" : opened.error().fmt());
    EXPECT_EQ((*opened)->api_key, std::string(kLongKey));
    EXPECT_EQ((*opened)->base_url, base_url);

    auto listed = listing();
    EXPECT_EQ(listed["providers"], json::array({made}));
    EXPECT_EQ(listed["use_local"], false);
    EXPECT_TRUE(listed["active_local_provider_id"].is_null());
    EXPECT_EQ(client().get(route(id)).json(), made);
}

TEST_F(LocalProviders, UpdatesKeepWhatTheyLeaveOutAndTellTheKeyStatesApart) {
    const std::string id = create({{"name", "box"},
                                   {"kind", "custom"},
                                   {"base_url", "http://box:8000/v1"},
                                   {"model", "qwen"},
                                   {"api_key", kLongKey}})["id"];
    auto patch = [&](const json& body) {
        auto answer = client().send_json("PATCH", route(id), body);
        EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
        return answer.json();
    };
    auto before = client().get(route(id)).json();
    const std::string sealed = column(id, "encode(encrypted_key, 'hex')");

    auto untouched = patch(json::object());
    EXPECT_NE(untouched["updated_at"], before["updated_at"]);
    EXPECT_EQ(column(id, "updated_at > created_at"), "t");
    untouched.erase("updated_at");
    before.erase("updated_at");
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(column(id, "encode(encrypted_key, 'hex')"), sealed);

    auto renamed = patch({{"name", " lab "}, {"kind", nullptr}, {"model", "llama3"}});
    EXPECT_EQ(renamed["name"], "lab");
    EXPECT_EQ(renamed["kind"], "custom");
    EXPECT_EQ(renamed["model"], "llama3");
    EXPECT_EQ(renamed["key_hint"], models::key_hint(kLongKey)) << "no api_key: the key stays";

    for (const json& cleared : {json(nullptr), json("")}) {
        patch({{"api_key", "another-key-of-twenty"}});
        EXPECT_EQ(patch({{"api_key", cleared}})["key_hint"], "") << cleared;
        EXPECT_EQ(column(id, "encrypted_key IS NULL AND nonce IS NULL"), "t") << cleared;
    }
    EXPECT_EQ(patch({{"api_key", "short"}})["key_hint"], "****");
    auto reopened = providers::get_with_secret(main_pool(), UserId(uuid(kDefaultUser)), uuid(id));
    ASSERT_TRUE(reopened && *reopened);
    EXPECT_EQ((*reopened)->api_key, std::string("short"));
}

TEST_F(LocalProviders, BadFieldsAreRefusedInOrderAndWriteNothing) {
    const std::string eighty_wide(80 * 3, 'x');
    std::string eighty_characters;
    for (int i = 0; i < 80; ++i) eighty_characters += "\u00e9";  // two bytes each
    json valid = {{"name", "n"}, {"kind", "lmstudio"}, {"base_url", "not even a url"}, {"model", "m"}};
    auto with = [&](json changes) {
        json body = valid;
        body.update(changes);
        return body;
    };
    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::vector<Case>{
             {with({{"name", " \u3000 "}}), "local provider name cannot be empty"},
             {with({{"name", eighty_characters + "e"}}), "local provider name too long (max 80 characters)"},
             {with({{"kind", "Ollama"}}), "invalid kind 'Ollama'. Supported: ollama, lmstudio, custom"},
             {with({{"kind", ""}, {"base_url", ""}}), "invalid kind ''. Supported: ollama, lmstudio, custom"},
             {with({{"base_url", "   "}, {"model", ""}}), "base_url cannot be empty"},
             {with({{"model", "\t"}}), "model cannot be empty"},
         }) {
        expect_error(client().send_json("POST", kRoute, body), 400, "BAD_REQUEST", message, body.dump());
    }
    EXPECT_EQ(listing()["providers"], json::array());

    auto missing = client().send_json("POST", kRoute, {{"name", "n"}, {"kind", "custom"}, {"base_url", "u"}});
    EXPECT_EQ(missing.status, 422);
    EXPECT_NE(missing.body.find("missing field `model`"), std::string::npos) << missing.body;

    EXPECT_EQ(create(with({{"name", eighty_characters}}))["name"], eighty_characters);
    EXPECT_EQ(create(with({{"name", "plain"}}))["base_url"], "not even a url");
    EXPECT_EQ(create(json::array({"listed", "custom", "http://a", "m"}))["key_hint"], "")
        << "the array form may leave the key off";
}

TEST_F(LocalProviders, NamesAreUniquePerUserAfterTrimming) {
    const json body = {
        {"name", "gpu box"}, {"kind", "ollama"}, {"base_url", "http://gpu:11434"}, {"model", "m"}};
    const std::string first = create(body)["id"];
    json same = body;
    same["name"] = " gpu box ";
    expect_error(client().send_json("POST", kRoute, same), 409, "CONFLICT",
                 "a local provider with this name already exists", "create");
    const std::string second =
        create({{"name", "GPU box"}, {"kind", "ollama"}, {"base_url", "u"}, {"model", "m"}})["id"];
    expect_error(client().send_json("PATCH", route(second), {{"name", "gpu box"}}), 409, "CONFLICT",
                 "a local provider with this name already exists", "rename");

    strangers_provider();
    support::ScopedEnv other("ORVEL_USER_ID", std::string(kStranger));
    EXPECT_EQ(create(body)["name"], "gpu box") << "another user may use the name";
    EXPECT_EQ(listing()["providers"].size(), 2u);
}

TEST_F(LocalProviders, AnotherUsersProviderIsNotFoundBeforeAnyCheck) {
    const std::string theirs = strangers_provider();
    const std::string mine =
        create({{"name", "mine"}, {"kind", "ollama"}, {"base_url", "http://x"}, {"model", "m"}})["id"];
    expect_error(client().get(route(theirs)), 404, "NOT_FOUND", "not found", "get");
    expect_error(client().send_json("PATCH", route(theirs), {{"name", ""}}), 404, "NOT_FOUND", "not found",
                 "patch");
    expect_error(client().request("DELETE", route(theirs)), 404, "NOT_FOUND", "not found", "delete");
    expect_error(client().send_json("PUT", std::string(kRoute) + "/active", {{"id", theirs}}), 404,
                 "NOT_FOUND", "not found", "activate");
    EXPECT_EQ(column(theirs, "name"), "theirs");
    EXPECT_FALSE(providers::get_with_secret(main_pool(), UserId(uuid(kDefaultUser)), uuid(theirs)).value());

    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", route("not-a-uuid")}, {"PATCH", route("not-a-uuid")}, {"DELETE", route("12345")}}) {
        EXPECT_EQ(client().request(method, target, "{}", {{"content-type", "application/json"}}).status, 400)
            << method << " " << target;
    }
    EXPECT_EQ(client().request("DELETE", route(mine)).status, 204);
    expect_error(client().request("DELETE", route(mine)), 404, "NOT_FOUND", "not found", "second delete");
}

TEST_F(LocalProviders, TheActiveProviderAndLocalModeMoveIndependently) {
    const std::string id =
        create({{"name", "active"}, {"kind", "ollama"}, {"base_url", "http://x"}, {"model", "m"}})["id"];
    const std::string active = std::string(kRoute) + "/active";
    const std::string use_local = std::string(kRoute) + "/use-local";
    auto selection = [&] {
        auto listed = listing();
        return std::pair(listed["use_local"], listed["active_local_provider_id"]);
    };

    EXPECT_EQ(client().send_json("PUT", active, {{"id", id}}).status, 204);
    EXPECT_EQ(client().send_json("PUT", use_local, {{"enabled", true}}).status, 204);
    EXPECT_EQ(selection(), std::pair(json(true), json(id)));

    // Deleting the active provider clears the pointer and leaves local mode on.
    EXPECT_EQ(client().request("DELETE", route(id)).status, 204);
    EXPECT_EQ(selection(), std::pair(json(true), json(nullptr)));

    const std::string next =
        create({{"name", "next"}, {"kind", "custom"}, {"base_url", "http://y"}, {"model", "m"}})["id"];
    for (const json& clearing : {json::object(), json({{"id", nullptr}})}) {
        EXPECT_EQ(client().send_json("PUT", active, {{"id", next}}).status, 204);
        EXPECT_EQ(client().send_json("PUT", active, clearing).status, 204) << clearing;
        EXPECT_EQ(selection().second, json(nullptr)) << clearing;
    }

    // Switching local mode off also drops the chosen cloud provider, each time;
    // switching it on leaves that choice alone.
    auto cloud_choice = [&] {
        return query_value(
            main_pool(), "SELECT coalesce(active_llm_provider, '<none>') FROM users WHERE user_id = $1::uuid",
            kDefaultUser);
    };
    for (bool enabled : {true, false, false}) {
        query_value(main_pool(),
                    "UPDATE users SET active_llm_provider = 'openai' WHERE user_id = $1::uuid RETURNING 1",
                    kDefaultUser);
        EXPECT_EQ(client().send_json("PUT", use_local, {{"enabled", enabled}}).status, 204);
        EXPECT_EQ(cloud_choice(), enabled ? "openai" : "<none>") << enabled;
        EXPECT_EQ(selection().first, json(enabled));
    }
    EXPECT_EQ(client().send_json("PUT", use_local, json::object()).status, 422);
}

TEST_F(LocalProviders, WithoutAnInstallationKeyOnlyKeylessProvidersCanBeStored) {
    support::ScopedEnv unset("ENCRYPTION_KEY", nullptr);
    const std::string id = create({{"name", "keyless"},
                                   {"kind", "ollama"},
                                   {"base_url", "http://x"},
                                   {"model", "m"},
                                   {"api_key", ""}})["id"];
    EXPECT_EQ(column(id, "key_hint"), "");
    EXPECT_EQ(column(id, "encrypted_key IS NULL AND nonce IS NULL"), "t");
    auto opened = providers::get_with_secret(main_pool(), UserId(uuid(kDefaultUser)), uuid(id));
    ASSERT_TRUE(opened && *opened) << "a keyless provider opens without the installation key";
    EXPECT_FALSE((*opened)->api_key);

    auto refused = client().send_json(
        "POST", kRoute,
        {{"name", "keyed"}, {"kind", "ollama"}, {"base_url", "http://x"}, {"model", "m"}, {"api_key", "k"}});
    expect_error(refused, 500, "INTERNAL_ERROR", "An internal error occurred", "keyed create");
    EXPECT_EQ(listing()["providers"].size(), 1u);
}

TEST(LocalServerKind, TheFakeServerAnswersAsAnOllamaServer) {
    support::fake_provider::FakeProviderServer server({.models = {"llama3.2:3b", "qwen2.5-coder"}});
    namespace probe = services::local_server_probe;
    for (const auto& base_url : {server.base_url(), server.base_url() + "/", server.base_url() + "/v1"}) {
        auto kind = probe::detect_kind(base_url);
        ASSERT_TRUE(kind) << base_url << ": " << kind.error().fmt();
        EXPECT_EQ(kind->kind, "ollama") << base_url;
        EXPECT_EQ(kind->models, (std::vector<std::string>{"llama3.2:3b", "qwen2.5-coder"})) << base_url;
    }
    const auto asked = server.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().target, "/api/tags");

    std::string gone_url = server.base_url();
    server.stop();
    auto nothing = probe::detect_kind(gone_url, {.connect_timeout = std::chrono::seconds(1),
                                                 .read_timeout = std::chrono::seconds(1),
                                                 .api_key = std::nullopt});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_NE(nothing.error().message().find("no Ollama, LM Studio or OpenAI-compatible server answered at"),
              std::string::npos);
}

}  // namespace
}  // namespace app_test
