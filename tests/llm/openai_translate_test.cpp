#include "llm_core/openai_translate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/stream_text.hpp"

namespace {

using llm_core::CompletionRequest;
using llm_core::Message;
using llm_core::Role;
using llm_core::StopReason;
using llm_core::StreamEvent;
using llm_test::as_text;
using nlohmann::json;
namespace openai = llm_core::openai;

std::vector<std::string> translate(const std::vector<std::string>& chunks,
                                   std::optional<StopReason> cut = std::nullopt) {
    openai::ChatStreamTranslator translator;
    std::vector<StreamEvent> events;
    for (const auto& chunk : chunks) translator.apply_chunk(json::parse(chunk), events);
    translator.finish(cut, events);
    return as_text(events);
}

std::string delta(const json& value, const json& finish_reason = nullptr) {
    return json{{"choices", {{{"index", 0}, {"delta", value}, {"finish_reason", finish_reason}}}}}.dump();
}
std::string call(const json& fragment) {
    return delta({{"tool_calls", {fragment}}});
}
std::string finish(const char* reason) {
    return delta(json::object(), reason);
}

std::string usage(int input, int output) {
    return R"({"type":"usage","input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
           std::to_string(output) + R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})";
}
std::string stop(const char* reason) {
    return std::string(R"({"type":"stop","reason":")") + reason + "\"}";
}
const std::string kDone = R"({"type":"done"})";

TEST(OpenAiTranslate, TurnsChunksIntoEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> events;
        std::optional<StopReason> cut = std::nullopt;
    };
    const std::vector<Case> cases{
        {"text, then usage in a chunk without choices; the later usage wins",
         {delta({{"content", "Hi"}}), delta({{"content", ""}}),
          R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})", finish("stop"),
          R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":4}})",
          R"({"choices":[],"usage":null})"},
         {R"({"type":"text_delta","text":"Hi"})", usage(9, 4), stop("end_turn"), kDone}},
        {"fragments without index or id gather under index 0; the delta of the first name comes before the "
         "start",
         {call({{"function", {{"name", "search"}, {"arguments", "{\"q\":"}}}}),
          call({{"function", {{"arguments", "1}"}}}}), finish("tool_calls")},
         {R"({"type":"tool_use_input_delta","json":"{\"q\":"})",
          R"({"type":"tool_use_start","id":"call_synth_0","name":"search"})",
          R"({"type":"tool_use_input_delta","json":"1}"})",
          R"({"type":"tool_use_complete","id":"call_synth_0","name":"search","input":{"q":1}})", usage(0, 0),
          stop("tool_use"), kDone}},
        {"calls complete in index order after all text; the first id wins, the last name wins",
         {call({{"index", 1}, {"id", "b1"}, {"function", {{"name", "second"}, {"arguments", ""}}}}),
          call({{"index", 0}, {"id", "a1"}, {"function", {{"name", "first"}}}}),
          call({{"index", 0}, {"id", "a2"}, {"function", {{"name", "renamed"}, {"arguments", "[1]"}}}}),
          delta({{"content", "text"}})},
         {R"({"type":"tool_use_start","id":"b1","name":"second"})",
          R"({"type":"tool_use_start","id":"a1","name":"first"})",
          R"({"type":"tool_use_input_delta","json":"[1]"})", R"({"type":"text_delta","text":"text"})",
          R"({"type":"tool_use_complete","id":"a1","name":"renamed","input":[1]})",
          R"({"type":"tool_use_complete","id":"b1","name":"second","input":{}})", usage(0, 0),
          stop("tool_use"), kDone}},
        {"arguments that do not parse drop the call; a nameless call goes silently",
         {call({{"index", 0}, {"id", "x"}, {"function", {{"name", "bad"}, {"arguments", "{oops"}}}}),
          call({{"index", 1}, {"function", {{"arguments", "{}"}}}}), finish("tool_calls")},
         {R"({"type":"tool_use_input_delta","json":"{oops"})",
          R"({"type":"tool_use_start","id":"x","name":"bad"})",
          R"({"type":"tool_use_input_delta","json":"{}"})", usage(0, 0), stop("tool_use"), kDone}},
        {"a length stop completes no call, even one whose arguments parse",
         {call({{"index", 0}, {"id", "x"}, {"function", {{"name", "count"}, {"arguments", "12"}}}}),
          finish("length")},
         {R"({"type":"tool_use_input_delta","json":"12"})",
          R"({"type":"tool_use_start","id":"x","name":"count"})", usage(0, 0), stop("max_tokens"), kDone}},
        {"a stall completes no call and stops with timeout",
         {call({{"index", 0}, {"id", "x"}, {"function", {{"name", "write"}, {"arguments", "{}"}}}})},
         {R"({"type":"tool_use_input_delta","json":"{}"})",
          R"({"type":"tool_use_start","id":"x","name":"write"})", usage(0, 0), stop("timeout"), kDone},
         StopReason::Timeout},
        {"no finish reason with a started call is a tool use",
         {call({{"function", {{"name", "now"}}}})},
         {R"({"type":"tool_use_start","id":"call_synth_0","name":"now"})",
          R"({"type":"tool_use_complete","id":"call_synth_0","name":"now","input":{}})", usage(0, 0),
          stop("tool_use"), kDone}},
        {"no finish reason and no call is an end of turn; an unknown reason is an error",
         {delta({{"content", "a"}}), finish("content_filter")},
         {R"({"type":"text_delta","text":"a"})", usage(0, 0), stop("error"), kDone}},
        {"reasoning given as null hides reasoning_content; reasoning_content alone is thinking",
         {delta({{"reasoning", nullptr}, {"reasoning_content", "hidden"}}),
          delta({{"reasoning_content", "shown"}}), delta({{"reasoning", "also"}})},
         {R"({"type":"thinking_delta","text":"shown"})", R"({"type":"thinking_delta","text":"also"})",
          usage(0, 0), stop("end_turn"), kDone}},
    };
    for (const auto& test : cases) EXPECT_EQ(translate(test.chunks, test.cut), test.events) << test.name;
}

TEST(OpenAiTranslate, ErrorChunkEndsTheAnswer) {
    struct Case {
        const char* chunk;
        const char* error;  // empty: not an error chunk
    };
    for (
        auto [chunk, error] : std::initializer_list<Case>{
            {R"({"error":{"message":"Overloaded","type":"overloaded_error","code":null}})",
             R"(API error from openai: status 500 - {"error":{"message":"Overloaded","type":"overloaded_error","code":null}})"},
            {R"({"error":{"message":"m","code":503}})",
             R"(API error from openai: status 503 - {"error":{"message":"m","code":503}})"},
            {R"({"error":{"message":"m","type":"rate_limit_exceeded"}})",
             R"(Rate limited by openai (upstream 429): {"error":{"message":"m","type":"rate_limit_exceeded"}})"},
            {R"({"error":null,"choices":[]})", ""},
            {R"({"choices":[]})", ""}}) {
        auto found = openai::chunk_error(json::parse(chunk), chunk);
        EXPECT_EQ(found ? found->to_string() : "", error) << chunk;
    }
}

TEST(OpenAiTranslate, CompletionReportsEveryUsageMember) {
    std::vector<llm_core::LlmChunk> chunks;
    for (const char* chunk :
         {R"({"choices":[{"delta":{"content":"a","tool_calls":[{"index":0}]},"finish_reason":"stop"}]})",
          R"({"choices":[{"delta":{"content":"b"}}],"usage":null})",
          R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":-1}})"}) {
        openai::apply_completion_chunk(json::parse(chunk), chunks);
    }
    EXPECT_EQ(as_text(chunks), (std::vector<std::string>{
                                   R"({"type":"text","content":"a"})", R"({"type":"text","content":"b"})",
                                   R"({"type":"usage","input_tokens":0,"output_tokens":0})",
                                   R"({"type":"usage","input_tokens":3,"output_tokens":0})"}));
}

Message user(std::vector<llm_core::ContentBlock> blocks) {
    return {Role::User, std::move(blocks)};
}
Message assistant(std::vector<llm_core::ContentBlock> blocks) {
    return {Role::Assistant, std::move(blocks)};
}

TEST(OpenAiRequest, MessagesFollowTheChatShape) {
    struct Case {
        const char* name;
        std::vector<Message> messages;
        const char* sent;  // the "messages" member after the system message
    };
    const llm_core::ImageBlock image{{"base64", "image/png", "AAAA"}};
    const std::vector<Case> cases{
        {"text and two tool results: the user object first",
         {user({llm_core::ToolResultBlock{"c1", "one", true, std::nullopt}, llm_core::TextBlock{"look"},
                llm_core::ToolResultBlock{"c2", "two", std::nullopt, json{{"r", 1}}}})},
         R"([{"role":"user","content":"look"},{"role":"tool","tool_call_id":"c1","content":"one"},
             {"role":"tool","tool_call_id":"c2","content":"two"}])"},
        {"an assistant of tool calls only has empty content",
         {assistant({llm_core::ToolUseBlock{"c1", "search", {{"q", "x"}}}})},
         R"([{"role":"assistant","content":"","tool_calls":[
              {"id":"c1","type":"function","function":{"name":"search","arguments":"{\"q\":\"x\"}"}}]}])"},
        {"thinking goes out under both names; texts are joined",
         {assistant({llm_core::ThinkingBlock{"why", "sig"}, llm_core::TextBlock{"a"}, llm_core::TextBlock{""},
                     llm_core::TextBlock{"b"}})},
         R"([{"role":"assistant","content":"a\nb","reasoning":"why","reasoning_content":"why"}])"},
        {"an image-only user message adds nothing; an empty assistant still does",
         {user({image}), assistant({})},
         R"([{"role":"assistant","content":""}])"},
    };
    for (const auto& test : cases) {
        CompletionRequest request;
        request.messages = test.messages;
        auto body = openai::build_chat_request("m", request, openai::Vendor::OpenAi);
        EXPECT_EQ(body["messages"], json::parse(test.sent)) << test.name;
        EXPECT_FALSE(body.contains("tools")) << test.name;
    }
}

TEST(OpenAiRequest, BodyCarriesModelLimitsAndSortedTools) {
    CompletionRequest request;
    request.system = "";
    request.max_tokens = 321;
    request.tools = {{"zeta", "z", {{"type", "object"}}}, {"alpha", "a", json::object()}};
    auto body = openai::build_chat_request("gpt-x", request, openai::Vendor::Groq);
    EXPECT_EQ(body, json::parse(R"({
        "model":"gpt-x","stream":true,"stream_options":{"include_usage":true},"max_tokens":321,
        "messages":[{"role":"system","content":""}],
        "tools":[{"type":"function","function":{"name":"alpha","description":"a","parameters":{}}},
                 {"type":"function","function":{"name":"zeta","description":"z","parameters":{"type":"object"}}}]})"));
}

TEST(OpenAiRequest, OnlyDeepSeekGetsReasoningSettings) {
    struct Case {
        openai::Vendor vendor;
        std::optional<std::string> effort;
        json reasoning_effort;  // null: absent
        bool has_extra_body;
    };
    for (const auto& [vendor, effort, reasoning_effort, has_extra_body] :
         std::initializer_list<Case>{{openai::Vendor::DeepSeek, std::nullopt, nullptr, true},
                                     {openai::Vendor::DeepSeek, "xhigh", "max", true},
                                     {openai::Vendor::DeepSeek, "low", "high", true},
                                     {openai::Vendor::Groq, "xhigh", nullptr, false},
                                     {openai::Vendor::Custom, "high", nullptr, false}}) {
        CompletionRequest request;
        request.reasoning_effort = effort;
        auto body = openai::build_chat_request("m", request, vendor);
        EXPECT_EQ(body.value("reasoning_effort", json()), reasoning_effort) << effort.value_or("none");
        EXPECT_EQ(body.contains("extra_body"), has_extra_body);
        if (has_extra_body) {
            EXPECT_EQ(body["extra_body"], json::parse(R"({"thinking":{"type":"enabled"}})"));
        }
    }
}

TEST(OpenAiRequest, CompletionAsksForStrictJsonWithASchema) {
    auto plain = openai::completion_request("m", "hi", std::nullopt);
    EXPECT_EQ(plain, json::parse(R"({"model":"m","stream":true,"stream_options":{"include_usage":true},
                                     "messages":[{"role":"user","content":"hi"}]})"));
    auto strict = openai::completion_request("m", "hi", json{{"type", "object"}});
    EXPECT_EQ(
        strict["response_format"],
        json::parse(
            R"({"type":"json_schema","json_schema":{"name":"response","strict":true,"schema":{"type":"object"}}})"));
}

TEST(OpenAiVendor, PresetsNameTheirDefaults) {
    struct Case {
        const char* stored_name;
        const char* model;
        const char* base_url_end;
    };
    for (auto [stored_name, model, base_url_end] : std::initializer_list<Case>{
             {"openai", "gpt-4o", "/v1"},
             {"groq", "llama-3.3-70b-versatile", "/openai/v1"},
             {"deepseek", "deepseek-chat", "/v1"},
             {"openrouter", "openrouter/auto", "/api/v1"},
             {"mistral", "mistral-large-latest", "/v1"},
             {"together", "meta-llama/Llama-3.3-70B-Instruct-Turbo", "/v1"},
             {"fireworks", "accounts/fireworks/models/llama-v3p3-70b-instruct", "/inference/v1"},
             {"ollama", "llama3.1", ":11434/v1"},
             {"lmstudio", "local-model", ":1234/v1"}}) {
        auto vendor = openai::vendor_from_stored_name(stored_name);
        ASSERT_TRUE(vendor) << stored_name;
        const auto& preset = openai::preset(*vendor);
        EXPECT_EQ(preset.default_model, model);
        EXPECT_TRUE(preset.default_base_url.ends_with(base_url_end)) << preset.default_base_url;
        EXPECT_EQ(preset.default_base_url.starts_with("https://"), !preset.is_local_server) << stored_name;
    }
    EXPECT_FALSE(openai::vendor_from_stored_name("anthropic"));
}

}  // namespace
