#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "llm/stream_checks.hpp"
#include "llm/stream_text.hpp"
#include "llm_core/gemini_client.hpp"
#include "llm_core/gemini_translate.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace {

using llm_core::CompletionRequest;
using llm_core::Message;
using llm_core::Role;
using llm_core::StreamEvent;
using llm_core::TextBlock;
using llm_core::ThinkingBlock;
using llm_core::ToolDefinition;
using llm_core::ToolResultBlock;
using llm_core::ToolUseBlock;
using llm_test::as_text;
using nlohmann::json;
namespace gemini = llm_core::gemini;
namespace fake = support::fake_provider;

std::string candidate(const json& parts, const char* finish_reason = nullptr, const json& usage = nullptr) {
    json payload{{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", parts}}}}})}};
    if (finish_reason) payload["candidates"][0]["finishReason"] = finish_reason;
    if (!usage.is_null()) payload["usageMetadata"] = usage;
    return payload.dump();
}

std::vector<std::string> translate(const std::vector<std::string>& payloads) {
    gemini::ConversationTranslator translator;
    std::vector<StreamEvent> events;
    for (const auto& payload : payloads) {
        if (auto error = translator.translate(payload, events)) {
            auto texts = as_text(events);
            texts.push_back("error: " + error->to_string());
            return texts;
        }
    }
    translator.finish(events);
    return as_text(events);
}

const std::string kUsageZero =
    R"({"type":"usage","input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})";
const std::string kDone = R"({"type":"done"})";
std::string stop(const char* reason) { return std::string(R"({"type":"stop","reason":")") + reason + "\"}"; }

TEST(GeminiConversationTranslator, TurnsEventsIntoStreamEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> payloads;
        std::vector<std::string> expected;
    };
    auto call = [](const char* name, const json& args) {
        json part{{"functionCall", {{"name", name}}}};
        if (!args.is_null()) part["functionCall"]["args"] = args;
        return part;
    };
    std::vector<Case> cases = {
        {"text then stop",
         {candidate({{{"text", "Hel"}}}), candidate({{{"text", "lo"}}}, "STOP",
                                                    {{"promptTokenCount", 7}, {"candidatesTokenCount", 3}})},
         {R"({"type":"text_delta","text":"Hel"})", R"({"type":"text_delta","text":"lo"})",
          R"({"type":"usage","input_tokens":7,"output_tokens":3,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
          stop("end_turn"), kDone}},
        {"two calls numbered per stream, one without args, STOP means tool_use",
         {candidate({call("search", {{"q", "cats"}}), call("now", nullptr)}, "STOP")},
         {R"({"type":"tool_use_start","id":"call_1","name":"search"})",
          R"({"type":"tool_use_complete","id":"call_1","name":"search","input":{"q":"cats"}})",
          R"({"type":"tool_use_start","id":"call_2","name":"now"})",
          R"({"type":"tool_use_complete","id":"call_2","name":"now","input":{}})", kUsageZero, stop("tool_use"),
          kDone}},
        {"a call without any finish reason still ends as tool_use",
         {candidate(json::array({call("search", {{"q", 1}})}))},
         {R"({"type":"tool_use_start","id":"call_1","name":"search"})",
          R"({"type":"tool_use_complete","id":"call_1","name":"search","input":{"q":1}})", kUsageZero,
          stop("tool_use"), kDone}},
        {"max tokens", {candidate({{{"text", "x"}}}, "MAX_TOKENS")},
         {R"({"type":"text_delta","text":"x"})", kUsageZero, stop("max_tokens"), kDone}},
        {"safety stop is an error stop", {candidate({{{"text", ""}}}, "SAFETY")}, {kUsageZero, stop("error"), kDone}},
        {"payloads that are not JSON or lack the keys are skipped, last usage wins",
         {"not json", R"({"candidates":[]})", R"({"usageMetadata":{"promptTokenCount":-4,"candidatesTokenCount":"9"}})",
          candidate({{{"inlineData", {{"data", "x"}}}}, {{"text", "ok"}}}, nullptr,
                    {{"promptTokenCount", 2}, {"candidatesTokenCount", 1}})},
         {R"({"type":"text_delta","text":"ok"})",
          R"({"type":"usage","input_tokens":2,"output_tokens":1,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
          stop("end_turn"), kDone}},
        {"an error record mid-stream ends the answer",
         {candidate({{{"text", "par"}}}), R"({"error":{"code":503,"message":"overloaded","status":"UNAVAILABLE"}})"},
         {R"({"type":"text_delta","text":"par"})",
          R"(error: API error from gemini: status 503 - {"error":{"code":503,"message":"overloaded","status":"UNAVAILABLE"}})"}},
    };
    for (const auto& test : cases) EXPECT_EQ(translate(test.payloads), test.expected) << test.name;
}

TEST(GeminiCompletionTranslator, ReadsOnlyTheFirstPartAndEveryUsage) {
    std::vector<llm_core::LlmChunk> chunks;
    EXPECT_FALSE(gemini::translate_completion_payload(
        candidate({{{"text", "first"}}, {{"text", "second"}}}, nullptr, {{"promptTokenCount", 4}}), chunks));
    EXPECT_FALSE(gemini::translate_completion_payload(candidate({{{"text", ""}}}), chunks));
    EXPECT_EQ(as_text(chunks), (std::vector<std::string>{R"({"type":"text","content":"first"})",
                                                         R"({"type":"usage","input_tokens":4,"output_tokens":0})"}));
}

TEST(GeminiRequestBody, SendsHistoryToolsAndResultsInGeminiTerms) {
    CompletionRequest request;
    request.system = "be brief";
    request.max_tokens = 1000;
    request.tools = {{"zeta", "last", {{"type", "object"}}}, {"alpha", "first", {{"type", "object"}, {"x", 1}}}};
    request.messages = {
        Message{Role::User, {TextBlock{"hi"}, TextBlock{""}}},
        Message{Role::Assistant, {ThinkingBlock{"hmm", std::nullopt}}},
        Message{Role::Assistant, {ToolUseBlock{"t1", "old_name", json::object()}}},
        Message{Role::Assistant, {ToolUseBlock{"t1", "search", {{"q", "x"}}}}},
        Message{Role::User,
                {ToolResultBlock{"t1", R"({"hits":2})", std::nullopt, std::nullopt},
                 ToolResultBlock{"t1", "plain prose", true, std::nullopt},
                 ToolResultBlock{"t1", " 42 ", std::nullopt, std::nullopt},
                 ToolResultBlock{"missing", "", std::nullopt, std::nullopt}}},
        Message{Role::User, {llm_core::FileUriBlock{"https://v/x.mp4", "video/mp4"}}},
    };
    auto body = gemini::conversation_body(request);
    auto response = [](const json& value) { return json{{"functionResponse", {{"name", "search"}, {"response", value}}}}; };
    json expected = {
        {"contents",
         {{{"role", "user"}, {"parts", {{{"text", "hi"}}}}},
          {{"role", "model"}, {"parts", {{{"functionCall", {{"name", "old_name"}, {"args", json::object()}}}}}}},
          {{"role", "model"}, {"parts", {{{"functionCall", {{"name", "search"}, {"args", {{"q", "x"}}}}}}}}},
          {{"role", "user"},
           {"parts",
            {response({{"hits", 2}}), response({{"content", "plain prose"}}), response(42),
             {{"functionResponse", {{"name", "unknown"}, {"response", {{"content", ""}}}}}}}}},
          {{"role", "user"}, {"parts", {{{"fileData", {{"fileUri", "https://v/x.mp4"}, {"mimeType", "video/mp4"}}}}}}}}},
        {"generationConfig", {{"maxOutputTokens", 1000}}},
        {"systemInstruction", {{"parts", {{{"text", "be brief"}}}}}},
        {"tools",
         {{{"functionDeclarations",
            {{{"name", "alpha"}, {"description", "first"}, {"parametersJsonSchema", {{"type", "object"}, {"x", 1}}}},
             {{"name", "zeta"}, {"description", "last"}, {"parametersJsonSchema", {{"type", "object"}}}}}}}}},
    };
    EXPECT_EQ(body, expected) << body.dump(2);

    EXPECT_EQ(gemini::completion_body("p", json{{"type", "object"}})["generationConfig"],
              (json{{"responseMimeType", "application/json"}, {"responseSchema", {{"type", "object"}}}, {"maxOutputTokens", 8192}}));
    EXPECT_EQ(gemini::completion_body("p", std::nullopt)["generationConfig"], (json{{"maxOutputTokens", 16384}}));
}

TEST(GeminiRequestBody, ModelNameCannotReshapeTheAddress) {
    EXPECT_EQ(gemini::model_path_segment("gemini-2.5-pro"), "gemini-2.5-pro");
    EXPECT_EQ(gemini::model_path_segment("x/../y?key=1#z"), "x%2F..%2Fy%3Fkey%3D1%23z");
}

class GeminiAgainstFake : public testing::Test {
protected:
    gemini::GeminiProvider provider(std::chrono::milliseconds read_limit = std::chrono::seconds(10)) {
        return gemini::GeminiProvider("gm-key", {.base_url = server.base_url(), .read_limits = {read_limit, read_limit}});
    }
    fake::FakeProviderServer server;
};

TEST_F(GeminiAgainstFake, StreamsTextAndAToolCallWithTheKeyInItsHeader) {
    server.enqueue(fake::Reply::text_and_tool("Héllo", {.name = "search", .arguments = {{"q", "cats"}}}));
    CompletionRequest request;
    request.messages = {Message::user_text("find cats")};
    request.tools = {{"search", "search the web", {{"type", "object"}}}};
    request.max_tokens = 100;
    request.model = "gemini-2.5-pro";
    auto items = provider().stream_conversation(request).collect();

    std::string text;
    std::vector<json> calls;
    for (const auto& item : items) {
        ASSERT_TRUE(item) << item.error().to_string();
        if (auto* delta = item->get_if<llm_core::event::TextDelta>()) text += delta->text;
        if (auto* call = item->get_if<llm_core::event::ToolUseComplete>()) calls.push_back({call->name, call->input});
    }
    EXPECT_EQ(text, "Héllo");
    EXPECT_EQ(calls, (std::vector<json>{{"search", {{"q", "cats"}}}}));
    ASSERT_TRUE(items.back() && items.back()->get_if<llm_core::event::Done>());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), "gm-key");
    EXPECT_EQ(requests[0].json()["generationConfig"]["maxOutputTokens"], 100);
}

TEST_F(GeminiAgainstFake, FailuresEndTheStreamWithOneError) {
    struct Case {
        const char* name;
        fake::Reply reply;
        std::string expected_prefix;
    };
    auto stalled = fake::Reply::text("late");
    stalled.faults.stall_before_body = std::chrono::seconds(5);
    auto overloaded = fake::Reply::text("one two");
    overloaded.faults.stream_error = fake::StreamError{.after_pieces = 1};
    auto cut = fake::Reply::text("a long enough answer to cut");
    cut.faults.cut_after_bytes = 30;
    std::vector<Case> cases = {
        {"429 is not retried", fake::Reply::failing(429, "slow down", {{"retry-after", "1"}}),
         "Rate limited by gemini (upstream 429): slow down"},
        {"other status", fake::Reply::failing(400, "bad model"), "API error from gemini: status 400 - bad model"},
        {"stall before the first piece", stalled, "Timeout"},
        {"overloaded mid-stream", overloaded, "API error from gemini: status 529"},
        {"body cut", cut, "HTTP error: "},
    };
    for (auto& test : cases) {
        server.enqueue(test.reply);
        CompletionRequest request;
        request.messages = {Message::user_text("x")};
        auto items = provider(std::chrono::milliseconds(500)).stream_conversation(request).collect();
        ASSERT_FALSE(items.empty()) << test.name;
        ASSERT_FALSE(items.back()) << test.name << ": " << as_text(items).back();
        EXPECT_TRUE(items.back().error().to_string().starts_with(test.expected_prefix))
            << test.name << ": " << items.back().error().to_string();
        for (std::size_t i = 0; i + 1 < items.size(); ++i) {
            EXPECT_TRUE(items[i]) << test.name;
            EXPECT_FALSE(items[i]->get_if<llm_core::event::Done>()) << test.name;
        }
    }
    EXPECT_EQ(server.requests().size(), cases.size());
}

TEST_F(GeminiAgainstFake, DroppingTheStreamEndsTheRequestAndSplitCharactersArriveWhole) {
    CompletionRequest request;
    request.messages = {Message::user_text("x")};
    llm_test::expect_dropping_ends_the_request(server, provider(), request);
    llm_test::expect_split_characters_whole(server, provider(), request);
}

TEST_F(GeminiAgainstFake, CompletionAsksForJsonWithASchema) {
    server.enqueue(fake::Reply::text("{\"a\":1}"));
    auto items = provider().stream_completion("give json", json{{"type", "object"}}).collect();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(as_text(items).front(), R"({"type":"text","content":"{\"a\":1}"})");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(sent.json()["generationConfig"]["responseMimeType"], "application/json");
}

}  // namespace
