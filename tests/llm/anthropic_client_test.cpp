#include "llm_core/anthropic_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "llm/stream_checks.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using llm_core::CompletionRequest;
using llm_core::LlmError;
using llm_core::Message;
using llm_core::StreamEvent;
using llm_core::claude::ClaudeProvider;
using llm_core::claude::ClaudeSettings;
using llm_test::as_text;
using llm_test::joined_text;
using llm_test::only;
using llm_test::tool_call;
using nlohmann::json;
namespace fake = support::fake_provider;
namespace event = llm_core::event;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "sk-ant-test-key";

class AnthropicClient : public ::testing::Test {
protected:
    ClaudeProvider provider(std::chrono::milliseconds first_byte = 10s,
                            std::chrono::milliseconds idle = 10s) {
        ClaudeSettings settings;
        settings.base_url = server.base_url();
        settings.read_limits = {first_byte, idle};
        return ClaudeProvider(kKey, settings);
    }

    static CompletionRequest request(std::vector<llm_core::ToolDefinition> tools = {}) {
        CompletionRequest request;
        request.messages = {Message::user_text("hello")};
        request.max_tokens = 256;
        request.tools = std::move(tools);
        return request;
    }

    fake::FakeProviderServer server;
};

TEST_F(AnthropicClient, StreamsTextAndAToolCallAndSendsTheVendorHeaders) {
    fake::Reply reply = fake::Reply::text_and_tool("Hello", tool_call("search", {{"q", "cats"}}));
    reply.usage = {.input_tokens = 11,
                   .output_tokens = 6,
                   .cache_creation_input_tokens = 2,
                   .cache_read_input_tokens = 3};
    server.enqueue(reply);

    auto items =
        provider()
            .stream_conversation(request({{"zeta", "z", json::object()}, {"alpha", "a", json::object()}}))
            .collect();

    auto texts = as_text(items);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(joined_text(items), "Hello");
    auto completed = only<event::ToolUseComplete>(items);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].name, "search");
    EXPECT_EQ(completed[0].input, json({{"q", "cats"}}));
    EXPECT_EQ(
        std::vector<std::string>(texts.end() - 3, texts.end()),
        (std::vector<std::string>{
            R"({"type":"usage","input_tokens":11,"output_tokens":6,"cache_creation_input_tokens":2,"cache_read_input_tokens":3})",
            R"({"type":"stop","reason":"tool_use"})", R"({"type":"done"})"}));

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "/v1/messages");
    EXPECT_EQ(recorded[0].header("x-api-key"), kKey);
    EXPECT_EQ(recorded[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(recorded[0].header("anthropic-beta"), std::nullopt);
    auto body = recorded[0].json();
    EXPECT_EQ(body["model"], "claude-sonnet-4-20250514");
    EXPECT_EQ(body["tools"][0]["name"], "alpha");
    EXPECT_EQ(body["tools"][1]["name"], "zeta");
}

TEST_F(AnthropicClient, WebSearchAsksForTheBetaAndARequestModelWins) {
    server.enqueue(fake::Reply::text("ok"));
    auto with_search = request({{"web_search", "search the web", json::object()}});
    with_search.model = "claude-other";
    auto items = provider().stream_conversation(with_search).collect();
    EXPECT_EQ(as_text(items).back(), R"({"type":"done"})");

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].header("anthropic-beta"), "web-search-2025-03-05");
    EXPECT_EQ(recorded[0].json()["model"], "claude-other");
}

TEST_F(AnthropicClient, RetriesARateLimitAfterTheServersWait) {
    server.enqueue(fake::Reply::failing(429, "", {{"retry-after", "1"}}));
    server.enqueue(fake::Reply::text("after the wait"));
    support::LogCapture capture;

    auto started = Clock::now();
    auto items = provider().stream_conversation(request()).collect();

    EXPECT_GE(Clock::now() - started, 900ms) << "the retry-after of one second is honoured";
    EXPECT_EQ(joined_text(items), "after the wait");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(capture.count(orvel_backend::log::Level::Warn, "Claude 429 rate limit; sleeping and retrying"),
              1)
        << capture.dump();
}

TEST_F(AnthropicClient, FailedStatusesEndTheStream) {
    struct Case {
        int status;
        int refusals;  // how many times the server answers so
        std::size_t requests;
        LlmError::Kind kind;
    };
    for (auto [status, refusals, requests, kind] :
         std::initializer_list<Case>{{429, 4, 4, LlmError::Kind::RateLimited},
                                     {503, 1, 1, LlmError::Kind::Api},
                                     {401, 1, 1, LlmError::Kind::Api}}) {
        server.clear_requests();
        for (int refusal = 0; refusal < refusals; ++refusal) {
            server.enqueue(
                fake::Reply::failing(status, "refused " + std::to_string(status), {{"retry-after", "0"}}));
        }
        auto items = provider().stream_conversation(request()).collect();
        ASSERT_EQ(items.size(), 1u) << status;
        ASSERT_FALSE(items[0]);
        EXPECT_EQ(items[0].error().kind, kind);
        EXPECT_EQ(items[0].error().provider, "claude");
        EXPECT_EQ(items[0].error().body, "refused " + std::to_string(status));
        EXPECT_EQ(server.requests().size(), requests) << status;
    }
}

TEST_F(AnthropicClient, AnOverloadedErrorMidStreamEndsWithThatError) {
    fake::Reply reply = fake::Reply::text_and_tool("partial", tool_call("write", {{"path", "a"}}));
    reply.faults.stream_error = fake::StreamError{.after_pieces = 1};
    server.enqueue(reply);

    auto items = provider().stream_conversation(request()).collect();

    ASSERT_FALSE(items.empty());
    EXPECT_EQ(joined_text(items), "partial");
    ASSERT_FALSE(items.back());
    EXPECT_EQ(items.back().error().kind, LlmError::Kind::Api);
    EXPECT_EQ(items.back().error().status, 529);
    EXPECT_TRUE(only<event::Done>(items).empty());
}

TEST_F(AnthropicClient, AConnectionCutInsideArgumentsCompletesNoCall) {
    fake::Reply reply =
        fake::Reply::text_and_tool("writing", tool_call("write", {}, {R"({"path":"/tmp/)", R"(a.txt"})"}));
    reply.faults.cut_after_text = "/tmp/";
    server.enqueue(reply);

    auto items = provider().stream_conversation(request()).collect();

    EXPECT_EQ(only<event::ToolUseStart>(items).size(), 1u);
    EXPECT_TRUE(only<event::ToolUseComplete>(items).empty());
    EXPECT_TRUE(only<event::Done>(items).empty());
    ASSERT_FALSE(items.back());
    EXPECT_EQ(items.back().error().kind, LlmError::Kind::Http);
}

TEST_F(AnthropicClient, StallsEndWithATimeout) {
    fake::Reply before_body = fake::Reply::text("never");
    before_body.faults.stall_before_body = 3s;
    fake::Reply between_pieces = fake::Reply::text("first");
    between_pieces.pieces.push_back(fake::Piece::of_text(" second", 3s));

    for (const auto& [reply, text] : {std::pair{before_body, ""}, std::pair{between_pieces, "first"}}) {
        server.enqueue(reply);
        auto items = provider(300ms, 300ms).stream_conversation(request()).collect();
        EXPECT_EQ(joined_text(items), text);
        ASSERT_FALSE(items.back());
        EXPECT_EQ(items.back().error().kind, LlmError::Kind::Timeout);
    }
}

TEST_F(AnthropicClient, DroppingTheStreamEndsTheRequestPromptly) {
    llm_test::expect_dropping_ends_the_request(server, provider(), request());
}

TEST_F(AnthropicClient, ACharacterSplitAcrossChunksArrivesWhole) {
    llm_test::expect_split_characters_whole(server, provider(), request());
}

TEST_F(AnthropicClient, RefusesWhatCannotBeSentAndSendsNothing) {
    CompletionRequest with_file = request();
    with_file.messages.push_back(
        Message{llm_core::Role::User, {llm_core::FileUriBlock{"gs://v.mp4", "video/mp4"}}});
    auto file_items = provider().stream_conversation(with_file).collect();
    ASSERT_EQ(file_items.size(), 1u);
    EXPECT_EQ(file_items[0].error().to_string(),
              "API error from claude: status 400 - FileUri content blocks are only supported by the Gemini "
              "provider");

    support::LogCapture capture;
    ClaudeSettings remote_plain;
    remote_plain.base_url = "http://192.0.2.1";
    auto plain_items = ClaudeProvider(kKey, remote_plain).stream_conversation(request()).collect();
    ASSERT_EQ(plain_items.size(), 1u);
    EXPECT_EQ(plain_items[0].error().kind, LlmError::Kind::Http);
    EXPECT_EQ(capture.dump().find(kKey), std::string::npos);

    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AnthropicClient, CompletionYieldsTextAndUsageAndDoesNotRetry) {
    fake::Reply reply = fake::Reply::text("{\"a\":1}");
    reply.usage = {.input_tokens = 4, .output_tokens = 2};
    server.enqueue(reply);
    auto claude = provider();
    auto items = claude.stream_completion("extract", json{{"type", "object"}}).collect();
    EXPECT_EQ(as_text(items),
              (std::vector<std::string>{R"({"type":"text","content":"{\"a\":1}"})",
                                        R"({"type":"usage","input_tokens":4,"output_tokens":2})"}));
    auto body = server.requests().at(0).json();
    EXPECT_EQ(body["max_tokens"], 8192);
    EXPECT_TRUE(body["system"].get<std::string>().ends_with("\"type\": \"object\"\n}"));

    server.enqueue(fake::Reply::failing(429, "slow", {{"retry-after", "0"}}));
    auto limited = claude.stream_completion("again", std::nullopt).collect();
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].error().to_string(), "Rate limited by claude (upstream 429): slow");
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
