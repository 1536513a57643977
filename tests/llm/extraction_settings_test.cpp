// GET and PATCH /api/settings/extraction over HTTP: the installation's
// extraction model, its key sealed at rest and shown only as its hint, and a
// hint sent back by the settings form never taken for a new key.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "llm/extraction_settings_service.hpp"
#include "support/app_harness.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace extraction = services::extraction_settings_service;

constexpr std::string_view kRoute = "/api/settings/extraction";
constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kKey = "sk-extract-0123456789-WXYZ";  // 26 bytes

class ExtractionSettings : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        start();
    }
    support::HttpResponse patch(const json& body) { return client().send_json("PATCH", kRoute, body); }
    json get() {
        auto answer = client().get(kRoute);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
    std::string stored_row() {
        return query_value(main_pool(), "SELECT row_to_json(e)::text FROM extraction_settings e");
    }
    std::optional<std::string> stored_key() {
        auto key = extraction::get_api_key(main_pool());
        EXPECT_TRUE(key) << key.error().fmt();
        return key ? *key : std::nullopt;
    }

    support::ScopedEnv encryption_key_{"ENCRYPTION_KEY", kInstallationKey};
};

TEST_F(ExtractionSettings, AFreshInstallationUsesTheLocalOllamaWithoutModelOrKey) {
    auto answer = client().get(kRoute);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto settings = nlohmann::ordered_json::parse(answer.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : settings.items()) keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string>(
                        {"id", "provider", "model", "endpoint_url", "api_key", "created_at", "updated_at"}));
    EXPECT_EQ(settings["id"], 1);
    EXPECT_EQ(settings["provider"], "ollama");
    EXPECT_EQ(settings["model"], nullptr);
    EXPECT_EQ(settings["endpoint_url"], "http://127.0.0.1:11434");
    EXPECT_EQ(settings["api_key"], nullptr);
    EXPECT_TRUE(settings["created_at"].get<std::string>().ends_with("Z"));
}

TEST_F(ExtractionSettings, TheKeyIsSealedAndAHintSentBackKeepsIt) {
    auto answer = patch({{"provider", " openai "}, {"model", "gpt-4o"}, {"api_key", kKey}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto hint = answer.json()["api_key"].get<std::string>();
    EXPECT_EQ(hint, "****WXYZ");
    EXPECT_EQ(answer.json()["provider"], "openai");
    EXPECT_EQ(answer.body.find("0123456789"), std::string::npos);

    // Only ciphertext and nonce are stored, and they open to the key.
    EXPECT_EQ(stored_row().find("0123456789"), std::string::npos);
    EXPECT_EQ(
        query_value(main_pool(), "SELECT position($1::bytea in api_key_ciphertext) FROM extraction_settings",
                    std::string(kKey)),
        "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT length(api_key_nonce) FROM extraction_settings"), "12");
    EXPECT_EQ(stored_key(), std::string(kKey));

    // The settings form saves the whole record it was shown, hint included.
    auto shown = get();
    auto resaved = patch({{"provider", shown["provider"]},
                          {"model", "gpt-4.1"},
                          {"endpoint_url", shown["endpoint_url"]},
                          {"api_key", shown["api_key"]}});
    ASSERT_EQ(resaved.status, 200) << resaved.body;
    EXPECT_EQ(resaved.json()["model"], "gpt-4.1");
    EXPECT_EQ(resaved.json()["api_key"], hint);
    EXPECT_EQ(stored_key(), std::string(kKey));

    // Absent and null keep it too; a new key replaces it; empty text removes it.
    ASSERT_EQ(patch({{"api_key", nullptr}}).status, 200);
    ASSERT_EQ(patch({{"model", "gpt-4o-mini"}}).status, 200);
    EXPECT_EQ(stored_key(), std::string(kKey));
    EXPECT_EQ(patch({{"api_key", "sk-another-key-ABCDEFGHIJ"}}).json()["api_key"], "****GHIJ");
    EXPECT_EQ(stored_key(), "sk-another-key-ABCDEFGHIJ");
    EXPECT_EQ(patch({{"api_key", ""}}).json()["api_key"], nullptr);
    EXPECT_EQ(stored_key(), std::nullopt);
}

TEST_F(ExtractionSettings, ARefusedPatchWritesNothing) {
    ASSERT_EQ(patch({{"model", "llava"}, {"api_key", kKey}}).status, 200);
    auto before = stored_row();
    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::vector<Case>{
             {{{"provider", "  "}, {"api_key", "sk-new-key-000000000"}}, "provider cannot be blank."},
             {{{"provider", "Claude"}, {"model", "x"}},
              "Unsupported provider 'Claude'. Must be one of: claude, gemini, openai, groq, deepseek, "
              "openrouter, "
              "mistral, together, fireworks, ollama, lmstudio, custom"},
             {{{"model", ""}, {"api_key", "sk-new-key-000000000"}},
              "model cannot be blank. Pick a model (e.g. \"llama3.1\") or omit the field to leave it "
              "unchanged."},
             {{{"endpoint_url", " "}}, "endpoint_url cannot be blank."},
         }) {
        expect_error(patch(body), 400, "BAD_REQUEST", message, body.dump());
    }
    EXPECT_EQ(stored_row(), before);
    EXPECT_EQ(stored_key(), std::string(kKey));
}

TEST_F(ExtractionSettings, ShortKeysShowNothingOfThemselves) {
    for (std::string key : {"k", "12345678", "sk-15-bytes-abc"}) {
        auto answer = patch({{"api_key", key}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json()["api_key"], "****") << key;
        EXPECT_EQ(stored_key(), key);
    }
}

}  // namespace
}  // namespace app_test
