#include "llm_core/anthropic_translate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "llm/stream_text.hpp"
#include "support/log_capture.hpp"

namespace {

using llm_core::CompletionRequest;
using llm_core::ContentBlock;
using llm_core::Message;
using llm_core::Role;
using llm_core::StreamEvent;
using llm_core::ToolDefinition;
using llm_test::as_text;
using nlohmann::json;
namespace claude = llm_core::claude;

struct Translated {
    std::vector<std::string> events;
    std::string error;  // the display text of the error that ended the answer
};

Translated translate(const std::vector<std::string>& payloads) {
    claude::ConversationTranslator translator;
    std::vector<StreamEvent> events;
    Translated out;
    for (const auto& payload : payloads) {
        if (auto error = translator.translate(payload, events)) {
            out.error = error->to_string();
            break;
        }
    }
    out.events = as_text(events);
    return out;
}

std::string block_start(int index, const json& block) {
    return json{{"type", "content_block_start"}, {"index", index}, {"content_block", block}}.dump();
}
std::string block_delta(int index, const json& delta) {
    return json{{"type", "content_block_delta"}, {"index", index}, {"delta", delta}}.dump();
}
std::string block_stop(int index) {
    return json{{"type", "content_block_stop"}, {"index", index}}.dump();
}
std::string text_delta(int index, const char* text) {
    return block_delta(index, {{"type", "text_delta"}, {"text", text}});
}
std::string tool_start(int index, const char* id, const char* name) {
    return block_start(index, {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}});
}
std::string arguments(int index, const char* fragment) {
    return block_delta(index, {{"type", "input_json_delta"}, {"partial_json", fragment}});
}
std::string message_delta(const json& usage, const json& stop_reason) {
    json payload{{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}}}};
    if (!usage.is_null()) payload["usage"] = usage;
    return payload.dump();
}

const std::string kMessageStart =
    R"({"type":"message_start","message":{"usage":{"input_tokens":12,"cache_creation_input_tokens":3,"cache_read_input_tokens":4,"output_tokens":1}}})";

TEST(AnthropicTranslate, TurnsPayloadsIntoEvents) {
    struct Case {
        const char* name;
        std::vector<std::string> payloads;
        std::vector<std::string> events;
        std::string error = {};
    };
    const std::vector<Case> cases{
        {"text with usage from start and delta",
         {kMessageStart, block_start(0, {{"type", "text"}, {"text", ""}}), text_delta(0, "Hel"),
          text_delta(0, ""), text_delta(0, "lo"), block_stop(0),
          message_delta({{"output_tokens", 7}}, "end_turn"), R"({"type":"message_stop"})"},
         {R"({"type":"text_delta","text":"Hel"})", R"({"type":"text_delta","text":"lo"})",
          R"({"type":"usage","input_tokens":12,"output_tokens":7,"cache_creation_input_tokens":3,"cache_read_input_tokens":4})",
          R"({"type":"stop","reason":"end_turn"})"}},
        {"arguments split after the colon are assembled",
         {tool_start(1, "toolu_1", "search"), arguments(1, R"({"a":)"), arguments(1, "1}"), block_stop(1)},
         {R"({"type":"tool_use_start","id":"toolu_1","name":"search"})",
          R"({"type":"tool_use_input_delta","json":"{\"a\":"})",
          R"({"type":"tool_use_input_delta","json":"1}"})",
          R"({"type":"tool_use_complete","id":"toolu_1","name":"search","input":{"a":1}})"}},
        {"a call without fragments takes an empty object",
         {tool_start(0, "toolu_2", "now"), block_stop(0)},
         {R"({"type":"tool_use_start","id":"toolu_2","name":"now"})",
          R"({"type":"tool_use_complete","id":"toolu_2","name":"now","input":{}})"}},
        {"arguments broken off inside a string drop that call only",
         {tool_start(0, "toolu_3", "read"), arguments(0, R"({"path":"/tm)"), block_stop(0),
          tool_start(1, "toolu_4", "list"), arguments(1, "{}"), block_stop(1)},
         {R"({"type":"tool_use_start","id":"toolu_3","name":"read"})",
          R"({"type":"tool_use_input_delta","json":"{\"path\":\"/tm"})",
          R"({"type":"tool_use_start","id":"toolu_4","name":"list"})",
          R"({"type":"tool_use_input_delta","json":"{}"})",
          R"({"type":"tool_use_complete","id":"toolu_4","name":"list","input":{}})"}},
        {"a thinking block ends with its joined signature",
         {block_start(0, {{"type", "thinking"}, {"thinking", ""}}),
          block_delta(0, {{"type", "thinking_delta"}, {"thinking", "hmm"}}),
          block_delta(0, {{"type", "signature_delta"}, {"signature", "ab"}}),
          block_delta(0, {{"type", "signature_delta"}, {"signature", "cd"}}), block_stop(0)},
         {R"({"type":"thinking_delta","text":"hmm"})",
          R"({"type":"thinking_delta","text":"","signature":"abcd"})"}},
        {"stop reasons",
         {message_delta({{"output_tokens", 2}}, "max_tokens"), message_delta(nullptr, "other"),
          message_delta(nullptr, "tool_use"), message_delta(nullptr, nullptr)},
         {R"({"type":"usage","input_tokens":0,"output_tokens":2,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
          R"({"type":"stop","reason":"max_tokens"})", R"({"type":"stop","reason":"error"})",
          R"({"type":"stop","reason":"tool_use"})"}},
        {"noise is skipped",
         {"not json", R"({"type":"ping"})", R"({"type":7})", R"({"type":"content_block_delta"})",
          R"({"type":"something_new","text":"x"})", text_delta(0, "ok")},
         {R"({"type":"text_delta","text":"ok"})"}},
        {"a token limit inside a call's block leaves the call incomplete",
         {tool_start(0, "toolu_5", "write"), arguments(0, R"({"text":"ab)"),
          message_delta({{"output_tokens", 9}}, "max_tokens"), block_stop(0)},
         {R"({"type":"tool_use_start","id":"toolu_5","name":"write"})",
          R"({"type":"tool_use_input_delta","json":"{\"text\":\"ab"})",
          R"({"type":"usage","input_tokens":0,"output_tokens":9,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
          R"({"type":"stop","reason":"max_tokens"})"}},
        {"an overloaded error mid-call ends the answer without completing the call",
         {tool_start(0, "toolu_6", "write"), arguments(0, "{}"),
          R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", block_stop(0)},
         {R"({"type":"tool_use_start","id":"toolu_6","name":"write"})",
          R"({"type":"tool_use_input_delta","json":"{}"})"},
         R"(API error from claude: status 529 - {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"},
        {"a rate-limit error event is a rate limit",
         {R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})"},
         {},
         R"(Rate limited by claude (upstream 429): {"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})"},
    };
    for (const auto& test : cases) {
        auto translated = translate(test.payloads);
        EXPECT_EQ(translated.events, test.events) << test.name;
        EXPECT_EQ(translated.error, test.error) << test.name;
    }
}

TEST(AnthropicTranslate, DroppedCallIsLoggedWithACutSnippet) {
    support::LogCapture capture;
    std::string long_arguments = "[" + std::string(250, 'x');
    translate({tool_start(0, "toolu_7", "write"), arguments(0, long_arguments.c_str()), block_stop(0)});
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << capture.dump();
    EXPECT_EQ(events[0].target, "orvel_llm_core::claude");
    std::map<std::string, std::string> fields;
    for (const auto& field : events[0].fields) fields[field.name] = field.value;
    EXPECT_EQ(fields["tool"], "write");
    EXPECT_EQ(fields["buffer_len"], std::to_string(long_arguments.size()));
    EXPECT_EQ(fields["snippet"], long_arguments.substr(0, 200) + "…[+51 bytes]");
}

TEST(AnthropicTranslate, CompletionReadsTextAndUsageOnly) {
    claude::CompletionTranslator translator;
    std::vector<llm_core::LlmChunk> chunks;
    for (const auto& payload :
         {kMessageStart, text_delta(0, "a"), block_delta(0, {{"type", "thinking_delta"}, {"thinking", "no"}}),
          arguments(0, "{}"), message_delta({{"output_tokens", 5}}, "end_turn")}) {
        EXPECT_FALSE(translator.translate(payload, chunks));
    }
    EXPECT_EQ(as_text(chunks),
              (std::vector<std::string>{R"({"type":"text","content":"a"})",
                                        R"({"type":"usage","input_tokens":12,"output_tokens":5})"}));
}

ToolDefinition tool(const char* name) {
    return {name, std::string("does ") + name, {{"type", "object"}}};
}

TEST(AnthropicRequest, MarksTheCachedPrefixAndSortsTools) {
    CompletionRequest request;
    request.system = "be brief";
    request.max_tokens = 100;
    request.messages = {
        Message::user_text("one"), Message::assistant_text("two"),
        Message{Role::User,
                {llm_core::TextBlock{"three"},
                 llm_core::ToolResultBlock{"toolu_1", "done", std::nullopt, json{{"hint", 1}}}}}};
    request.tools = {tool("web_search"), tool("b"), tool("a")};
    request.cache_checkpoint_index = 2;
    request.within_turn_cache_index = 2;

    auto body = claude::conversation_body(request, "claude-x");
    EXPECT_EQ(body["model"], "claude-x");
    EXPECT_EQ(body["max_tokens"], 100);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["system"],
              json::parse(R"([{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}])"));
    EXPECT_EQ(
        body["messages"][2]["content"][1],
        json::parse(
            R"({"type":"tool_result","tool_use_id":"toolu_1","content":"done","cache_control":{"type":"ephemeral"}})"))
        << "recovery is not sent, the last block carries the mark";
    EXPECT_FALSE(body["messages"][0]["content"][0].contains("cache_control"));
    EXPECT_EQ(body["tools"], json::parse(R"([
        {"name":"a","description":"does a","input_schema":{"type":"object"}},
        {"name":"b","description":"does b","input_schema":{"type":"object"},"cache_control":{"type":"ephemeral"}},
        {"type":"web_search_20250305","name":"web_search","max_uses":5}])"));
    EXPECT_TRUE(claude::uses_web_search(request));
}

TEST(AnthropicRequest, CacheMarksPassOverWhatIsNotThere) {
    struct Case {
        std::vector<Message> messages;
        std::optional<std::size_t> index;
        std::vector<std::size_t> marked;
    };
    for (const auto& [messages, index, marked] :
         std::initializer_list<Case>{{{Message::user_text("a"), Message::assistant_text("b")}, 2, {}},
                                     {{Message::user_text("a"), Message{Role::Assistant, {}}}, 1, {}},
                                     {{Message::user_text("a"), Message::assistant_text("b")}, 1, {1}},
                                     {{Message::user_text("a")}, std::nullopt, {}}}) {
        CompletionRequest request;
        request.messages = messages;
        request.cache_checkpoint_index = index;
        auto body = claude::conversation_body(request, "m");
        std::vector<std::size_t> found;
        for (std::size_t position = 0; position < body["messages"].size(); ++position) {
            for (const auto& block : body["messages"][position]["content"]) {
                if (block.contains("cache_control")) found.push_back(position);
            }
        }
        EXPECT_EQ(found, marked) << "index " << (index ? std::to_string(*index) : "none");
        EXPECT_FALSE(body.contains("system"));
        EXPECT_FALSE(body.contains("tools"));
    }
}

TEST(AnthropicRequest, WebSearchAloneGetsNoMark) {
    CompletionRequest request;
    request.tools = {tool("web_search")};
    auto body = claude::conversation_body(request, "m");
    EXPECT_EQ(body["tools"],
              json::parse(R"([{"type":"web_search_20250305","name":"web_search","max_uses":5}])"));
}

TEST(AnthropicRequest, CompletionAsksForJsonWhenGivenASchema) {
    auto plain = claude::completion_body("hi", std::nullopt, "m");
    EXPECT_EQ(plain, json::parse(R"({"model":"m","max_tokens":16384,"stream":true,
                                     "messages":[{"role":"user","content":"hi"}]})"));

    auto with_schema =
        claude::completion_body("hi", json{{"type", "object"}, {"properties", {{"b", 1}, {"a", 2}}}}, "m");
    EXPECT_EQ(with_schema["max_tokens"], 8192);
    EXPECT_EQ(with_schema["system"],
              "You are a structured data extraction assistant. You MUST respond with valid JSON only — no "
              "markdown, no "
              "code fences, no commentary.\nYour response must conform exactly to this JSON schema:\n"
              "{\n  \"properties\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"type\": \"object\"\n}");
}

}  // namespace
