#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm_core/mock.hpp"

namespace {

using namespace llm_core;

std::vector<LlmChunk> completion_of(const std::string& text, std::string_view prompt = "p",
                                    std::optional<nlohmann::json> schema = std::nullopt) {
    MockLlmProvider mock(text);
    std::vector<LlmChunk> chunks;
    for (auto& item : mock.stream_completion(prompt, schema).collect()) {
        EXPECT_TRUE(item) << item.error().to_string();
        if (item) chunks.push_back(std::move(*item));
    }
    return chunks;
}

TEST(MockLlmProvider, CompletionCutsTheTextIntoFiftyBytePiecesThenUsage) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<LlmChunk> chunks;
    };
    const std::string a50(50, 'a');
    const std::string a49(49, 'a');
    for (const auto& [name, text, chunks] : std::vector<Case>{
             {"braces", "{}", {chunk::Text{"{}"}, chunk::Usage{100, 0}}},
             {"empty", "", {chunk::Usage{100, 0}}},
             {"120 ASCII characters",
              std::string(120, 'a'),
              {chunk::Text{a50}, chunk::Text{a50}, chunk::Text{std::string(20, 'a')}, chunk::Usage{100, 30}}},
             // A two-byte character cut by the piece boundary turns into two replacement characters.
             {"cut character",
              a49 + "é",
              {chunk::Text{a49 + "\uFFFD"}, chunk::Text{"\uFFFD"}, chunk::Usage{100, 12}}},
         }) {
        EXPECT_EQ(completion_of(text), chunks) << name;
    }
    EXPECT_EQ(completion_of("{}", "another prompt", nlohmann::json{{"type", "object"}}), completion_of("{}"));
}

TEST(MockLlmProvider, ConversationAlwaysEndsWithTheNoProviderError) {
    MockLlmProvider mock("{}");
    CompletionRequest request;
    request.messages = {Message::user_text("hello")};
    for (auto& given : {CompletionRequest{}, request}) {
        auto items = mock.stream_conversation(given).collect();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_FALSE(items[0]);
        EXPECT_EQ(items[0].error(), LlmError::api("mock", 503, std::string(kNoProviderMessage)));
        EXPECT_EQ(items[0].error().to_string(),
                  "API error from mock: status 503 - No LLM provider is configured for this user. Add an API "
                  "key in "
                  "Settings → LLM, or set ANTHROPIC_API_KEY / GEMINI_API_KEY in the desktop environment.");
    }
}

TEST(LlmError, DisplayTexts) {
    struct Case {
        LlmError error;
        const char* text;
    };
    for (const auto& [error, text] : std::initializer_list<Case>{
             {LlmError::timeout(), "Timeout"},
             {LlmError::api("claude", 400, "x"), "API error from claude: status 400 - x"},
             {LlmError::rate_limited("gemini", "x"), "Rate limited by gemini (upstream 429): x"},
             {LlmError::http("Couldn't connect to server"), "HTTP error: Couldn't connect to server"},
             {LlmError::parse("bad line"), "Parse error: bad line"}}) {
        EXPECT_EQ(error.to_string(), text);
    }
}

}  // namespace
