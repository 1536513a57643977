#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/llm_key_summary.hpp"
#include "llm/llm_settings.hpp"

namespace {

using orvel_backend::models::key_hint;
using orvel_backend::models::LlmKeySummary;
using orvel_backend::models::summaries_from_gateway;
namespace record = orvel_backend::record;

TEST(LlmKeySummary, WritesAbsentMembersNeverAsNull) {
    struct Case {
        LlmKeySummary summary;
        const char* json;
    };
    for (const auto& [summary, json] : std::initializer_list<Case>{
             {{"claude", "sk-a...wxyz", std::nullopt, std::nullopt}, R"({"provider":"claude","key_hint":"sk-a...wxyz"})"},
             {{"openai", "****", "", std::nullopt}, R"({"provider":"openai","key_hint":"****","base_url":""})"},
             {{"local", "****", "http://127.0.0.1:11434", "llama3"},
              R"({"provider":"local","key_hint":"****","base_url":"http://127.0.0.1:11434","model":"llama3"})"}}) {
        EXPECT_EQ(record::write(summary), json);
    }
}

TEST(LlmKeySummary, KeyHintHidesShortKeysAndShowsAtMostFourBytesOfLongOnes) {
    struct Case {
        const char* key;
        const char* hint;
    };
    for (auto [key, hint] : std::initializer_list<Case>{{"", ""},
                                                        {"1", "****"},
                                                        {"123456789", "****"},
                                                        {"123456789012345", "****"},
                                                        {"1234567890123456", "****3456"},
                                                        {"sk-ant-api03-secret-tail", "****tail"},
                                                        // A tail that starts inside a character
                                                        // shows only the whole characters.
                                                        {"0123456789abcdé€", "****€"},
                                                        {"éééééééé", "****éé"}}) {
        EXPECT_EQ(key_hint(key), hint) << key;
    }
}

TEST(LlmKeySummary, GatewayElementsWithoutStringProviderOrHintAreDropped) {
    auto reply = nlohmann::json::parse(R"({"keys":[
        {"provider":"claude","key_hint":"sk-a...1234","model":7},
        {"provider":"gemini"},
        {"provider":"openai","key_hint":"****","base_url":"https://api.example","model":"gpt"},
        "not an object"]})");
    auto summaries = summaries_from_gateway(reply);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].provider, "claude");
    EXPECT_FALSE(summaries[0].model);
    EXPECT_EQ(summaries[1].base_url, "https://api.example");
    EXPECT_TRUE(summaries_from_gateway(nlohmann::json::parse(R"({"keys":{"provider":"x"}})")).empty());
}

TEST(LlmKeySummary, TheSettingsFileOffersItsKeyAsOneEntry) {
    namespace settings = orvel_backend::routes::llm_settings;
    settings::TomlConfig config;
    EXPECT_FALSE(settings::file_key_summary(config));
    config.llm.api_key = "sk-ant-0123456789";
    auto summary = settings::file_key_summary(config);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->provider, "claude");
    EXPECT_EQ(summary->key_hint, "****6789");
    config.llm.provider = "gemini";
    EXPECT_EQ(settings::file_key_summary(config)->provider, "gemini");
}

}  // namespace
