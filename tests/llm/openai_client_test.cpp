#include "llm_core/openai_client.hpp"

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
using llm_core::openai::OpenAiCompatibleProvider;
using llm_core::openai::Vendor;
using llm_test::as_text;
using llm_test::joined_text;
using llm_test::only;
using llm_test::tool_call;
using nlohmann::json;
namespace fake = support::fake_provider;
namespace event = llm_core::event;
namespace log = orvel_backend::log;
using Clock = std::chrono::steady_clock;
using Items = llm_test::EventItems;

constexpr const char* kKey = "sk-test-key";

class OpenAiClient : public ::testing::Test {
protected:
    OpenAiCompatibleProvider endpoint(llm_core::http::StreamTimeouts timeouts = {10s, 10s}) {
        return OpenAiCompatibleProvider::for_endpoint(kKey, server.base_url() + "/v1", "local-llm", timeouts);
    }

    static CompletionRequest request(std::vector<llm_core::ToolDefinition> tools = {}) {
        CompletionRequest request;
        request.system = "be brief";
        request.messages = {Message::user_text("hello")};
        request.max_tokens = 128;
        request.tools = std::move(tools);
        return request;
    }

    fake::FakeProviderServer server;
};

std::vector<std::string> last(const Items& items, std::size_t count) {
    auto texts = as_text(items);
    return {texts.end() - static_cast<std::ptrdiff_t>(std::min(count, texts.size())), texts.end()};
}

TEST_F(OpenAiClient, PresetAtAnotherAddressStreamsTextAndAToolCall) {
    fake::Reply reply = fake::Reply::text_and_tool("Hello", tool_call("search", {{"q", "cats"}}));
    reply.usage = {.input_tokens = 21, .output_tokens = 8};
    server.enqueue(reply);

    auto groq = OpenAiCompatibleProvider::for_vendor(Vendor::Groq, kKey, server.base_url() + "/openai/v1");
    auto items =
        groq.stream_conversation(request({{"zeta", "z", json::object()}, {"alpha", "a", json::object()}}))
            .collect();

    EXPECT_EQ(joined_text(items), "Hello");
    auto completed = only<event::ToolUseComplete>(items);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].name, "search");
    EXPECT_EQ(completed[0].input, json({{"q", "cats"}}));
    EXPECT_EQ(
        last(items, 3),
        (std::vector<std::string>{
            R"({"type":"usage","input_tokens":21,"output_tokens":8,"cache_creation_input_tokens":0,"cache_read_input_tokens":0})",
            R"({"type":"stop","reason":"tool_use"})", R"({"type":"done"})"}));

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "/openai/v1/chat/completions");
    EXPECT_EQ(recorded[0].header("authorization"), std::string("Bearer ") + kKey);
    auto body = recorded[0].json();
    EXPECT_EQ(body["model"], "llama-3.3-70b-versatile");
    EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", "be brief"}}));
    EXPECT_EQ(body["tools"][0]["function"]["name"], "alpha");
    EXPECT_EQ(body["tools"][1]["function"]["name"], "zeta");
}

TEST_F(OpenAiClient, PresetTimeoutsFavourColdLocalServers) {
    EXPECT_EQ(OpenAiCompatibleProvider::for_vendor(Vendor::Ollama, "").timeouts().prefill_timeout, 600s);
    EXPECT_EQ(OpenAiCompatibleProvider::for_vendor(Vendor::LmStudio, "").timeouts().prefill_timeout, 600s);
    EXPECT_EQ(OpenAiCompatibleProvider::for_vendor(Vendor::OpenAi, "k").timeouts().prefill_timeout, 120s);
    EXPECT_EQ(OpenAiCompatibleProvider::for_endpoint("", "http://127.0.0.1:11434/v1", "llama3.1")
                  .timeouts()
                  .prefill_timeout,
              120s);
    EXPECT_EQ(OpenAiCompatibleProvider::for_vendor(Vendor::Ollama, "").base_url(),
              "http://127.0.0.1:11434/v1");
}

TEST_F(OpenAiClient, AKeylessEndpointStillSendsTheBearerHeader) {
    server.enqueue(fake::Reply::text("local"));
    auto local = OpenAiCompatibleProvider::for_endpoint("", server.base_url() + "/v1", "qwen");
    auto items = local.stream_conversation(request()).collect();
    EXPECT_EQ(joined_text(items), "local");
    auto recorded = server.requests().at(0);
    ASSERT_TRUE(recorded.header("authorization"));
    EXPECT_EQ(recorded.header("authorization")->rfind("Bearer", 0), 0u);
    EXPECT_EQ(recorded.json()["model"], "qwen");
}

TEST_F(OpenAiClient, AStallEndsTheAnswerWithTimeoutAndNoHalfCall) {
    struct Case {
        const char* phase;
        llm_core::http::StreamTimeouts timeouts;
        fake::Reply reply;
        const char* text;
    };
    fake::Reply before_body = fake::Reply::text("never");
    before_body.faults.stall_before_body = 3s;
    // The call's arguments have all arrived, but the server has not ended the
    // call when it goes silent: the call must not be acted on.
    fake::Reply inside_call = fake::Reply::text_and_tool("calling", tool_call("write", {{"path", "a"}}));
    inside_call.pieces.push_back(fake::Piece::of_text("more", 3s));

    for (const auto& [phase, timeouts, reply, text] :
         std::initializer_list<Case>{{"prefill", {300ms, 10s}, before_body, ""},
                                     {"chunk_idle", {10s, 300ms}, inside_call, "calling"}}) {
        server.enqueue(reply);
        support::LogCapture capture;
        auto items = endpoint(timeouts).stream_conversation(request()).collect();

        EXPECT_EQ(joined_text(items), text) << phase;
        EXPECT_TRUE(only<event::ToolUseComplete>(items).empty()) << phase;
        EXPECT_EQ(last(items, 2),
                  (std::vector<std::string>{R"({"type":"stop","reason":"timeout"})", R"({"type":"done"})"}))
            << phase;
        bool logged_phase = false;
        for (const auto& logged : capture.events()) {
            for (const auto& field : logged.fields)
                logged_phase |= field.name == "phase" && field.value == phase;
        }
        EXPECT_TRUE(logged_phase) << capture.dump();
    }
}

TEST_F(OpenAiClient, RetriesARateLimitAfterTheServersWait) {
    server.enqueue(fake::Reply::failing(429, "", {{"retry-after", "1"}}));
    server.enqueue(fake::Reply::text("after the wait"));

    auto started = Clock::now();
    auto items = endpoint().stream_conversation(request()).collect();

    EXPECT_GE(Clock::now() - started, 900ms);
    EXPECT_EQ(joined_text(items), "after the wait");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(OpenAiClient, FailedStatusesBecomeErrorsNamedOpenai) {
    server.enqueue(fake::Reply::failing(401, "bad key"));
    support::LogCapture capture;
    auto groq = OpenAiCompatibleProvider::for_vendor(Vendor::Groq, kKey, server.base_url() + "/openai/v1");
    auto items = groq.stream_conversation(request()).collect();

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].error().to_string(), "API error from openai: status 401 - bad key");
    EXPECT_TRUE(capture.contains(log::Level::Error, "orvel_llm_core::openai",
                                 "openai: chat/completions returned 401 Unauthorized: bad key"))
        << capture.dump();
}

TEST_F(OpenAiClient, AnErrorMidStreamEndsWithThatError) {
    fake::Reply reply = fake::Reply::text_and_tool("partial", tool_call("write", {{"path", "a"}}));
    reply.faults.stream_error = fake::StreamError{.after_pieces = 2};
    server.enqueue(reply);

    auto items = endpoint().stream_conversation(request()).collect();

    EXPECT_EQ(joined_text(items), "partial");
    EXPECT_TRUE(only<event::ToolUseComplete>(items).empty());
    EXPECT_TRUE(only<event::Done>(items).empty());
    ASSERT_FALSE(items.back());
    EXPECT_EQ(items.back().error().kind, LlmError::Kind::Api);
    EXPECT_NE(items.back().error().body.find("Overloaded"), std::string::npos);
}

TEST_F(OpenAiClient, AConnectionCutInsideArgumentsCompletesNoCall) {
    fake::Reply reply =
        fake::Reply::text_and_tool("writing", tool_call("write", {}, {R"({"path":"/tmp/)", R"(a.txt"})"}));
    reply.faults.cut_after_text = "/tmp/";
    server.enqueue(reply);

    auto items = endpoint().stream_conversation(request()).collect();

    EXPECT_TRUE(only<event::ToolUseComplete>(items).empty());
    EXPECT_TRUE(only<event::Stop>(items).empty());
    ASSERT_FALSE(items.back());
    EXPECT_EQ(items.back().error().kind, LlmError::Kind::Http);
}

TEST_F(OpenAiClient, DroppingTheStreamEndsTheRequestPromptly) {
    llm_test::expect_dropping_ends_the_request(server, endpoint({60s, 60s}), request());
}

TEST_F(OpenAiClient, ACharacterSplitAcrossChunksArrivesWhole) {
    llm_test::expect_split_characters_whole(server, endpoint(), request());
}

TEST_F(OpenAiClient, RefusesWhatCannotBeSentAndLogsNoSecret) {
    CompletionRequest with_file = request();
    with_file.messages.push_back(
        Message{llm_core::Role::User, {llm_core::FileUriBlock{"gs://v.mp4", "video/mp4"}}});
    auto file_items = endpoint().stream_conversation(with_file).collect();
    ASSERT_EQ(file_items.size(), 1u);
    EXPECT_EQ(file_items[0].error().to_string(),
              "API error from openai: status 400 - FileUri content blocks are only supported by the Gemini "
              "provider");

    support::LogCapture capture;
    auto remote_plain =
        OpenAiCompatibleProvider::for_endpoint(kKey, "http://192.0.2.1/v1?token=secret-in-query", "m");
    auto plain_items = remote_plain.stream_conversation(request()).collect();
    ASSERT_EQ(plain_items.size(), 1u);
    EXPECT_EQ(plain_items[0].error().kind, LlmError::Kind::Http);
    auto logged = capture.dump();
    EXPECT_EQ(logged.find(kKey), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret-in-query"), std::string::npos) << logged;

    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenAiClient, CompletionYieldsTextAndUsage) {
    fake::Reply reply = fake::Reply::text("{\"a\":1}");
    reply.usage = {.input_tokens = 4, .output_tokens = 2};
    server.enqueue(reply);

    auto items = endpoint().stream_completion("extract", json{{"type", "object"}}).collect();

    std::string text;
    std::vector<std::string> usages;
    for (const auto& item : items) {
        ASSERT_TRUE(item);
        if (auto piece = item->get_if<llm_core::chunk::Text>()) text += piece->content;
        if (item->get_if<llm_core::chunk::Usage>()) usages.push_back(llm_core::to_json_text(*item));
    }
    EXPECT_EQ(text, "{\"a\":1}");
    EXPECT_EQ(usages.back(), R"({"type":"usage","input_tokens":4,"output_tokens":2})");
    auto body = server.requests().at(0).json();
    EXPECT_EQ(body["response_format"]["json_schema"]["schema"], json({{"type", "object"}}));
    EXPECT_FALSE(body.contains("max_tokens"));
}

}  // namespace
