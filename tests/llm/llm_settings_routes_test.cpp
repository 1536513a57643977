// GET, PATCH and DELETE /api/settings/llm over HTTP on a real server and
// database: keys go in sealed and come out only as hints (in no answer and
// no log line), a refused PATCH changes nothing, and the settings file
// stands in only for a user who stored nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_harness.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;

constexpr std::string_view kRoute = "/api/settings/llm";
constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kClaudeKey = "sk-ant-api03-Qm9vdGhlcnNlY3JldA-WXYZ";
constexpr std::string_view kOpenAiKey = "sk-proj-T3BlbkFJc2VjcmV0a2V5-tail";
constexpr std::string_view kShortKey = "gsk_short12345";  // 14 bytes: no part of it may show
constexpr std::string_view kSupported =
    "claude, gemini, openai, groq, deepseek, openrouter, mistral, together, fireworks, ollama, lmstudio, "
    "custom";

class LlmSettingsRoutes : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
    }

    // Every answer passes through here, so that each test checks every body
    // it received for the secrets it sent.
    support::HttpResponse send(std::string_view method, std::string_view target, const json& body = nullptr) {
        auto response =
            body.is_null() ? client().request(method, target) : client().send_json(method, target, body);
        bodies_.push_back(response.body);
        return response;
    }
    support::HttpResponse patch(const json& body) { return send("PATCH", kRoute, body); }
    json get() {
        auto response = send("GET", kRoute);
        EXPECT_EQ(response.status, 200) << response.body;
        return response.json();
    }
    // The stored state a refused request must leave alone: the answer of GET
    // and the sealed bytes themselves.
    std::string snapshot() {
        return get().dump() +
               query_value(
                   main_pool(),
                   "SELECT string_agg(provider || encode(encrypted_key, 'hex') || encode(nonce, 'hex'), ',' "
                   "ORDER BY provider) FROM user_llm_keys");
    }
    void write_settings_file(std::string_view text) { std::ofstream(home_.path() / "config.toml") << text; }

    void TearDown() override {
        for (const auto& body : bodies_)
            for (auto secret : {kClaudeKey, kOpenAiKey, kShortKey}) {
                EXPECT_EQ(body.find(secret), std::string::npos) << body;
                EXPECT_EQ(body.find(secret.substr(0, 8)), std::string::npos) << body;
            }
        for (const auto& line : logs_.lines())
            for (auto secret : {kClaudeKey, kOpenAiKey, kShortKey})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        AppTest::TearDown();
    }

    support::TempDir home_{"llm-settings-home"};
    support::ScopedEnv home_env_{"ORVEL_HOME", home_.path().string()};
    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    support::ScopedEnv supabase_env_{"SUPABASE_URL", nullptr};
    support::LogCapture logs_;
    std::vector<std::string> bodies_;
};

std::vector<std::string> keys_in_order(const std::string& body) {
    std::vector<std::string> keys;
    auto object = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(LlmSettingsRoutes, KeysAreSavedSealedAndShownOnlyAsHints) {
    auto fresh = send("GET", kRoute);
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    EXPECT_EQ(fresh.json(), json::parse(R"({"keys":[],"active_provider":null,"local_mode":true,
        "default_next_turn_n":5,"use_local":false})"));
    EXPECT_EQ(keys_in_order(fresh.body), (std::vector<std::string>{"keys", "active_provider", "local_mode",
                                                                   "default_next_turn_n", "use_local"}));

    auto saved = patch({{"provider", "anthropic"}, {"api_key", kClaudeKey}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Saving does not choose the provider.
    EXPECT_EQ(saved.json()["keys"], json::parse(R"([{"provider":"claude","key_hint":"****WXYZ"}])"));
    EXPECT_TRUE(saved.json()["active_provider"].is_null());

    auto more = patch({{"provider", "custom"},
                       {"api_key", kShortKey},
                       {"base_url", "http://127.0.0.1:1234/v1"},
                       {"model", "qwen"},
                       {"active_provider", "anthropic"}});
    ASSERT_EQ(more.status, 200) << more.body;
    EXPECT_EQ(more.json()["keys"], json::parse(R"([{"provider":"claude","key_hint":"****WXYZ"},
        {"provider":"custom","key_hint":"****","base_url":"http://127.0.0.1:1234/v1","model":"qwen"}])"));
    EXPECT_EQ(more.json()["active_provider"], "claude");
    EXPECT_EQ(get(), more.json());

    // The columns hold ciphertext, never the key.
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT count(*) FROM user_llm_keys WHERE position($1::bytea IN encrypted_key) > 0",
                          std::string(kClaudeKey.substr(0, 8))),
              "0");
    EXPECT_EQ(
        query_value(main_pool(), "SELECT length(encrypted_key) FROM user_llm_keys WHERE provider = 'claude'"),
        std::to_string(kClaudeKey.size() + 16));

    // Deleting under the alias removes the stored "claude" and its selection.
    auto deleted = send("DELETE", "/api/settings/llm/anthropic");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["keys"].size(), 1u);
    EXPECT_EQ(deleted.json()["keys"][0]["provider"], "custom");
    EXPECT_TRUE(deleted.json()["active_provider"].is_null());
}

TEST_F(LlmSettingsRoutes, ARefusedPatchLeavesEverythingAsItWas) {
    ASSERT_EQ(patch({{"provider", "openai"},
                     {"api_key", kOpenAiKey},
                     {"active_provider", "openai"},
                     {"default_next_turn_n", 7}})
                  .status,
              200);
    auto before = snapshot();

    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::vector<Case>{
             {{{"default_next_turn_n", 9}, {"api_key", ""}, {"provider", "openai"}},
              "API key cannot be empty"},
             {{{"default_next_turn_n", 9}, {"api_key", "****WXYZ"}, {"provider", "openai"}},
              "API key is the hint of a stored key, not a key: paste the whole key to replace it"},
             {{{"default_next_turn_n", 1001}, {"active_provider", nullptr}},
              "default_next_turn_n must be between 0 and 1000"},
             {{{"default_next_turn_n", -1}}, "default_next_turn_n must be between 0 and 1000"},
             {{{"api_key", kClaudeKey}, {"default_next_turn_n", 9}},
              "Provider is required when saving an API key"},
             {{{"api_key", kClaudeKey}, {"provider", ""}}, "Provider is required when saving an API key"},
             {{{"api_key", kClaudeKey}, {"provider", "Claude"}},
              "Invalid provider 'Claude'. Supported: " + std::string(kSupported)},
             {{{"api_key", kOpenAiKey}, {"provider", "openai"}, {"base_url", ""}},
              "base_url/model are only valid for provider='custom', not 'openai'"},
             {{{"api_key", kClaudeKey}, {"provider", "anthropic"}, {"model", "opus"}},
              "base_url/model are only valid for provider='custom', not 'claude'"},
             {{{"api_key", kShortKey},
               {"provider", "custom"},
               {"base_url", "http://127.0.0.1:1/v1"},
               {"model", ""}},
              "Custom provider requires both base_url and model"},
             // The key would be valid; the selection after it is not.
             {{{"api_key", kClaudeKey}, {"provider", "claude"}, {"active_provider", "foo"}},
              "Unknown provider: foo"},
             {{{"active_provider", ""}, {"default_next_turn_n", 3}},
              "Invalid active provider ''. Supported: " + std::string(kSupported)},
         }) {
        expect_error(patch(body), 400, "BAD_REQUEST", message, body.dump());
        EXPECT_EQ(snapshot(), before) << body.dump();
    }

    // Failures after the checks, inside the writes, roll every write back.
    auto missing_model = patch({{"default_next_turn_n", 9},
                                {"active_provider", nullptr},
                                {"active_cloud_model_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
    EXPECT_EQ(missing_model.status, 500) << missing_model.body;
    EXPECT_EQ(missing_model.json()["error"]["code"], "DATABASE_ERROR");
    EXPECT_EQ(snapshot(), before);
    {
        support::ScopedEnv no_key("ENCRYPTION_KEY", nullptr);
        auto unsealable = patch({{"default_next_turn_n", 9},
                                 {"active_provider", nullptr},
                                 {"provider", "gemini"},
                                 {"api_key", kClaudeKey}});
        expect_error(unsealable, 500, "INTERNAL_ERROR", "An internal error occurred", "no installation key");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(LlmSettingsRoutes, EachFieldChangesOnlyWhatItNames) {
    auto empty = patch(json::object());
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), get());

    for (int n : {0, 1000}) {
        auto stored = patch({{"default_next_turn_n", n}});
        ASSERT_EQ(stored.status, 200) << stored.body;
        EXPECT_EQ(stored.json()["default_next_turn_n"], n);
    }
    EXPECT_EQ(patch({{"default_next_turn_n", nullptr}}).json()["default_next_turn_n"], 1000);

    // An api_key of null means no key: its companions are then ignored.
    auto ignored =
        patch({{"api_key", nullptr}, {"provider", "Claude"}, {"base_url", ""}, {"active_provider", "groq"}});
    ASSERT_EQ(ignored.status, 200) << ignored.body;
    EXPECT_EQ(ignored.json()["active_provider"], "groq");
    EXPECT_TRUE(ignored.json()["keys"].empty());
    EXPECT_TRUE(patch({{"active_provider", nullptr}}).json()["active_provider"].is_null());

    auto model = query_value(main_pool(),
                             "INSERT INTO user_model_registry (user_id, provider, model_id, display_name) "
                             "VALUES ($1::uuid, 'anthropic', 'pinned-for-test', 'Pinned') RETURNING id",
                             std::string(kDefaultUser));
    ASSERT_FALSE(model.empty());
    ASSERT_EQ(patch({{"provider", "gemini"}, {"api_key", kOpenAiKey}}).status, 200);
    auto pinned = patch({{"active_cloud_model_id", model}});
    ASSERT_EQ(pinned.status, 200) << pinned.body;
    EXPECT_EQ(pinned.json()["active_cloud_model_id"], model);
    EXPECT_EQ(keys_in_order(pinned.body).back(), "active_cloud_model_id");
    EXPECT_FALSE(patch({{"active_cloud_model_id", nullptr}}).json().contains("active_cloud_model_id"));
}

TEST_F(LlmSettingsRoutes, DeleteNamesOnlyKnownProviders) {
    expect_error(send("DELETE", "/api/settings/llm/Claude"), 400, "BAD_REQUEST", "Invalid provider: Claude",
                 "Claude");
    expect_error(send("DELETE", "/api/settings/llm/google"), 400, "BAD_REQUEST", "Invalid provider: google",
                 "google");
    ASSERT_EQ(patch({{"provider", "openai"}, {"api_key", kOpenAiKey}, {"active_provider", "openai"}}).status,
              200);
    // Another provider's key, stored or not, leaves the selection.
    auto other = send("DELETE", "/api/settings/llm/groq");
    ASSERT_EQ(other.status, 200) << other.body;
    EXPECT_EQ(other.json()["active_provider"], "openai");
    EXPECT_EQ(other.json()["keys"].size(), 1u);
}

TEST_F(LlmSettingsRoutes, TheSettingsFileStandsInOnlyForAUserWhoStoredNothing) {
    struct Case {
        const char* file;
        json keys;
    };
    for (const auto& [file, keys] : std::vector<Case>{
             {"[llm]\napi_key = \"sk-file-0123456789abcdef\"\n",
              json::parse(R"([{"provider":"claude","key_hint":"****cdef"}])")},
             {"[llm]\nprovider = \"GEMINI\"\napi_key = \"short-key\"\n",
              json::parse(R"([{"provider":"GEMINI","key_hint":"****"}])")},
             {"[llm]\nprovider = \"gemini\"\napi_key = \"\"\n", json::array()},
         }) {
        write_settings_file(file);
        auto answer = get();
        EXPECT_EQ(answer["keys"], keys) << file;
        EXPECT_TRUE(answer["active_provider"].is_null());
    }

    write_settings_file("[server]\nport = 70000\n[llm]\napi_key = \"sk-file-0123456789abcdef\"\n");
    expect_error(send("GET", kRoute), 500, "INTERNAL_ERROR", "An internal error occurred", "broken file");
    // With a choice of its own the user never reads the file.
    ASSERT_EQ(patch({{"active_provider", "openai"}}).status, 200);
    auto answer = get();
    EXPECT_TRUE(answer["keys"].empty());
    EXPECT_EQ(answer["active_provider"], "openai");
}

TEST_F(LlmSettingsRoutes, LocalModeFollowsTheHostedServiceAddress) {
    struct Case {
        const char* url;  // nullptr: unset
        bool local_mode;
    };
    for (auto [url, local_mode] : std::initializer_list<Case>{{nullptr, true},
                                                              {"", true},
                                                              {"your-project-url", true},
                                                              {"your", false},
                                                              {"https://abc.supabase.co", false}}) {
        support::ScopedEnv env("SUPABASE_URL", url);
        EXPECT_EQ(get()["local_mode"], local_mode) << (url ? url : "unset");
    }
}

}  // namespace
}  // namespace app_test
