#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm_core/message.hpp"

namespace {

using namespace llm_core;
using nlohmann::json;

// Reading a block and writing it back: the compact text lists "type" first
// and the fields in declared order; absent optional members are left out,
// unknown members dropped.
TEST(ContentBlockJson, ReadsAndWritesBackInDeclaredOrder) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (
        auto [in, out] : std::initializer_list<Case>{
            {R"({"type":"text","text":"hi"})", R"({"type":"text","text":"hi"})"},
            // The tag may stand anywhere; unknown members are skipped and not written again.
            {R"({"text":"hi","extra":[1,2],"type":"text"})", R"({"type":"text","text":"hi"})"},
            {R"({"type":"thinking","text":"hm"})", R"({"type":"thinking","text":"hm"})"},
            {R"({"type":"thinking","text":"hm","signature":null})", R"({"type":"thinking","text":"hm"})"},
            {R"({"type":"thinking","signature":"","text":"hm"})",
             R"({"type":"thinking","text":"hm","signature":""})"},
            {R"({"type":"tool_use","input":null,"name":"n","id":"a"})",
             R"({"type":"tool_use","id":"a","name":"n","input":null})"},
            {R"({"type":"tool_use","id":"a","name":"n","input":{"b":1,"a":[true]}})",
             R"({"type":"tool_use","id":"a","name":"n","input":{"a":[true],"b":1}})"},
            {R"({"type":"tool_result","tool_use_id":"a","content":"x"})",
             R"({"type":"tool_result","tool_use_id":"a","content":"x"})"},
            {R"({"type":"tool_result","tool_use_id":"a","content":"x","is_error":false})",
             R"({"type":"tool_result","tool_use_id":"a","content":"x","is_error":false})"},
            {R"({"type":"tool_result","tool_use_id":"a","content":"x","is_error":null,"recovery":null})",
             R"({"type":"tool_result","tool_use_id":"a","content":"x"})"},
            {R"({"type":"tool_result","recovery":{"hint":"retry"},"tool_use_id":"a","content":"x","is_error":true})",
             R"({"type":"tool_result","tool_use_id":"a","content":"x","is_error":true,"recovery":{"hint":"retry"}})"},
            // The source's own "type" is a field, not a tag.
            {R"({"type":"image","source":{"data":"AAA=","type":"base64","media_type":"image/png"}})",
             R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA="}})"},
            {R"({"type":"file_uri","mime_type":"application/pdf","uri":"gs://b/f.pdf"})",
             R"({"type":"file_uri","uri":"gs://b/f.pdf","mime_type":"application/pdf"})"},
            {R"({"type":"text","text":"é \"q\" \n"})", R"({"type":"text","text":"é \"q\" \n"})"}}) {
        auto block = read_content_block(std::string_view(in));
        ASSERT_TRUE(block) << in << ": " << block.error().message();
        EXPECT_EQ(to_json_text(*block), out) << in;
        // The value form holds the same members (its keys sorted).
        EXPECT_EQ(json(*block), json::parse(out)) << in;
    }
}

TEST(ContentBlockJson, KeepsAbsenceApartFromFalseAndEmpty) {
    auto plain =
        read_content_block(std::string_view(R"({"type":"tool_result","tool_use_id":"a","content":"x"})"));
    ASSERT_TRUE(plain);
    const auto* result = plain->get_if<ToolResultBlock>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->is_error, std::nullopt);
    EXPECT_EQ(result->recovery, std::nullopt);

    auto thinking = read_content_block(std::string_view(R"({"type":"thinking","text":"t","signature":""})"));
    ASSERT_TRUE(thinking);
    EXPECT_EQ(thinking->get_if<ThinkingBlock>()->signature, std::optional<std::string>(""));
}

// Refusals carry the reader's own text: the reason, and with it where the
// offending value is.
TEST(ContentBlockJson, RefusesWithTheReadersText) {
    struct Case {
        const char* in;
        const char* message;
    };
    for (auto [in, message] : std::initializer_list<Case>{
             {R"({"type":"thinking","thinking":"x"})", "missing field `text` at line 1 column 34"},
             {R"({"text":"x"})", "missing field `type` at line 1 column 12"},
             {R"({"kind":"text","text":"x"})", "missing field `type` at line 1 column 26"},
             {R"({"type":"text","type":"text","text":"x"})", "duplicate field `type` at line 1 column 21"},
             {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text` at line 1 column 32"},
             {R"({"type":"Text","text":"x"})",
              "type: unknown variant `Text`, expected one of `text`, `thinking`, `tool_use`, `tool_result`, "
              "`image`, `file_uri` at line 1 column 14"},
             {R"({"type":"tool_call","id":"a"})",
              "type: unknown variant `tool_call`, expected one of `text`, `thinking`, `tool_use`, "
              "`tool_result`, "
              "`image`, `file_uri` at line 1 column 19"},
             {R"({"type":7})",
              "type: invalid type: integer `7`, expected variant identifier at line 1 column 9"},
             {R"({"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"x"}]})",
              "content: invalid type: sequence, expected a string at line 1 column 78"},
             {R"({"type":"tool_result","tool_use_id":"a","content":"x","is_error":"yes"})",
              "is_error: invalid type: string \"yes\", expected a boolean at line 1 column 70"},
             {R"({"type":"tool_use","id":"a","name":"n"})", "missing field `input` at line 1 column 39"},
             {R"({"type":"tool_use","name":"n","input":1})", "missing field `id` at line 1 column 40"},
             {R"({"type":"text","text":1})",
              "text: invalid type: integer `1`, expected a string at line 1 column 23"},
             {R"({"type":"image","source":{"type":"base64","media_type":"image/png"}})",
              "source: missing field `data` at line 1 column 67"},
             {R"(null)",
              "invalid type: null, expected internally tagged enum ContentBlock at line 1 column 4"},
             {R"("text")",
              "invalid type: string \"text\", expected internally tagged enum ContentBlock at line 1 column "
              "6"},
             {R"([{"type":"text","text":"x"}])",
              "invalid type: sequence, expected internally tagged enum ContentBlock at line 1 column 28"}}) {
        auto block = read_content_block(std::string_view(in));
        ASSERT_FALSE(block) << in;
        EXPECT_EQ(block.error().message(), message) << in;
    }
}

TEST(ContentBlockJson, ListIsRefusedByItsFirstBadElement) {
    auto blocks =
        read_content_blocks(std::string_view(R"([{"type":"text","text":"a"},{"type":"text"},{"type":"x"}])"));
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error().message(), "[1]: missing field `text` at line 1 column 43");

    auto read =
        read_content_blocks(json::parse(R"([{"type":"text","text":"a"},{"type":"thinking","text":"b"}])"));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].tag(), "thinking");
    EXPECT_FALSE(read_content_blocks(json::parse(R"({"type":"text","text":"a"})")));
}

TEST(ContentBlockJson, TagsAreTheKindNumbers) {
    struct Case {
        const char* tag;
        std::optional<std::size_t> kind;
    };
    for (auto [tag, kind] : std::initializer_list<Case>{{"text", 0},
                                                        {"thinking", 1},
                                                        {"tool_use", 2},
                                                        {"tool_result", 3},
                                                        {"image", 4},
                                                        {"file_uri", 5},
                                                        {"Text", std::nullopt},
                                                        {"", std::nullopt}}) {
        EXPECT_EQ(block_kind_from_tag(tag), kind) << tag;
    }
}

TEST(MessageJson, WritesRoleThenContentAlwaysAsAList) {
    EXPECT_EQ(to_json_text(Message{Role::User, {}}), R"({"role":"user","content":[]})");
    EXPECT_EQ(to_json_text(Message::user_text("")),
              R"({"role":"user","content":[{"type":"text","text":""}]})");
    Message assistant{Role::Assistant,
                      {ThinkingBlock{"plan", "sig"}, ToolUseBlock{"t1", "search", json{{"q", "x"}}}}};
    EXPECT_EQ(to_json_text(assistant),
              R"({"role":"assistant","content":[{"type":"thinking","text":"plan","signature":"sig"},)"
              R"({"type":"tool_use","id":"t1","name":"search","input":{"q":"x"}}]})");
    EXPECT_EQ(json(assistant)["content"][1]["name"], "search");
}

TEST(CompletionRequestJson, WritesSystemAndModelAsNullAndLeavesOtherOptionsOut) {
    CompletionRequest bare;
    bare.max_tokens = 1024;
    EXPECT_EQ(to_json_text(bare),
              R"({"system":null,"messages":[],"tools":[],"max_tokens":1024,"model":null})");

    CompletionRequest full;
    full.system = "be brief";
    full.messages = {Message::user_text("hi")};
    full.tools = {ToolDefinition{"search", "finds", json{{"type", "object"}}}};
    full.max_tokens = 10;
    full.model = "m";
    full.reasoning_effort = "high";
    full.cache_checkpoint_index = 0;
    full.within_turn_cache_index = 3;
    EXPECT_EQ(to_json_text(full),
              R"({"system":"be brief","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
              R"("tools":[{"name":"search","description":"finds","input_schema":{"type":"object"}}],)"
              R"("max_tokens":10,"model":"m","reasoning_effort":"high","cache_checkpoint_index":0,)"
              R"("within_turn_cache_index":3})");
}

TEST(ToolDefinitions, AreSortedByNameBytewise) {
    std::vector<ToolDefinition> tools = {
        {"web_search", "", {}}, {"Zeta", "", {}}, {"alpha", "", {}}, {"a_b", "", {}}};
    std::vector<std::string> names;
    for (const auto& tool : sorted_by_name(tools)) names.push_back(tool.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "a_b", "alpha", "web_search"}));
}

TEST(StreamEventJson, ReadsEveryVariantAndRefusesMalformedOnes) {
    struct Case {
        const char* in;
        const char* out;  // the compact text written back, or the refusal
        bool is_read;
    };
    for (auto [in, out, is_read] : std::initializer_list<Case>{
             {R"({"type":"text_delta","text":"a"})", R"({"type":"text_delta","text":"a"})", true},
             {R"({"type":"thinking_delta","text":"","signature":"s"})",
              R"({"type":"thinking_delta","text":"","signature":"s"})", true},
             {R"({"type":"tool_use_start","id":"t","name":"n"})",
              R"({"type":"tool_use_start","id":"t","name":"n"})", true},
             {R"({"type":"tool_use_input_delta","json":"{\"a\":"})",
              R"({"type":"tool_use_input_delta","json":"{\"a\":"})", true},
             {R"({"type":"tool_use_complete","id":"t","name":"n","input":{}})",
              R"({"type":"tool_use_complete","id":"t","name":"n","input":{}})", true},
             // The cache counters default to 0.
             {R"({"type":"usage","input_tokens":5,"output_tokens":7})",
              R"({"type":"usage","input_tokens":5,"output_tokens":7,"cache_creation_input_tokens":0,)"
              R"("cache_read_input_tokens":0})",
              true},
             {R"({"type":"stop","reason":"error"})", R"({"type":"stop","reason":"error"})", true},
             {R"({"type":"done","extra":1})", R"({"type":"done"})", true},
             {R"({"type":"stop"})", "missing field `reason` at line 1 column 15", false},
             {R"({"type":"stop","reason":"cancelled"})",
              "reason: unknown variant `cancelled`, expected one of `end_turn`, `tool_use`, `max_tokens`, "
              "`error`, "
              "`timeout` at line 1 column 35",
              false},
             {R"({"type":"usage","input_tokens":-1,"output_tokens":7})",
              "input_tokens: invalid value: integer `-1`, expected u32 at line 1 column 33", false},
             {R"({"type":"usage","input_tokens":4294967296,"output_tokens":7})",
              "input_tokens: invalid value: integer `4294967296`, expected u32 at line 1 column 41", false},
             {R"({"type":"usage","input_tokens":1.5,"output_tokens":7})",
              "input_tokens: invalid type: floating point `1.5`, expected u32 at line 1 column 34", false},
             {R"({"type":"tool_call"})",
              "type: unknown variant `tool_call`, expected one of `text_delta`, `thinking_delta`, "
              "`tool_use_start`, "
              "`tool_use_input_delta`, `tool_use_complete`, `usage`, `stop`, `done` at line 1 column 19",
              false}}) {
        auto event = read_stream_event(in);
        ASSERT_EQ(event.has_value(), is_read) << in;
        EXPECT_EQ(is_read ? to_json_text(*event) : event.error().message(), out) << in;
    }
}

TEST(LlmChunkJson, NeedsBothCounters) {
    auto usage = read_llm_chunk(R"({"type":"usage","input_tokens":5,"output_tokens":7})");
    ASSERT_TRUE(usage);
    EXPECT_EQ(*usage, LlmChunk(chunk::Usage{5, 7}));
    auto partial = read_llm_chunk(R"({"type":"usage","input_tokens":5})");
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().reason, "missing field `output_tokens`");
    auto text = read_llm_chunk(R"({"content":"x","type":"text"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(to_json_text(*text), R"({"type":"text","content":"x"})");
}

TEST(ErrorEventJson, ReadsOneObjectFollowedOnlyByWhiteSpace) {
    auto event = ErrorEvent::from_slice("{\"status\":502,\"message\":\"m\"}\n");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->status, 502);
    EXPECT_EQ(event->provider, std::nullopt);
    EXPECT_EQ(event->provider_or_gateway(), "gateway");
    EXPECT_EQ(
        ErrorEvent::from_slice(R"({"status":1,"message":"m","provider":"claude"})")->provider_or_gateway(),
        "claude");

    struct Case {
        const char* in;
        const char* message;
    };
    for (auto [in, message] : std::initializer_list<Case>{
             {R"({"status":502,"message":"m"}x)", "trailing characters at line 1 column 29"},
             {R"({"message":"m"})", "missing field `status` at line 1 column 15"},
             {R"({"status":70000,"message":"m"})",
              "status: invalid value: integer `70000`, expected u16 at line 1 column 15"}}) {
        auto refused = ErrorEvent::from_slice(in);
        ASSERT_FALSE(refused) << in;
        EXPECT_EQ(refused.error().message(), message) << in;
    }
}

TEST(StopReasonText, RoundTripsEveryValue) {
    for (auto reason : {StopReason::EndTurn, StopReason::ToolUse, StopReason::MaxTokens, StopReason::Error,
                        StopReason::Timeout}) {
        EXPECT_EQ(stop_reason_from_text(stop_reason_text(reason)), reason);
    }
    EXPECT_EQ(stop_reason_text(StopReason::MaxTokens), "max_tokens");
    EXPECT_EQ(stop_reason_from_text("END_TURN"), std::nullopt);
}

}  // namespace
