#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/stream_text.hpp"
#include "llm_core/gateway_client.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/log_capture.hpp"

namespace {

using llm_core::CompletionRequest;
using llm_core::Message;
using llm_test::as_text;
using nlohmann::json;
namespace fake = support::fake_provider;
namespace remote = llm_core::remote;

const auto kUser = *orvel_backend::Uuid::parse("0b3c6f0e-52a7-4c3e-9a53-8f8f0a4a1c11");

class GatewayAgainstFake : public testing::Test {
protected:
    fake::FakeProviderServer server;
    std::shared_ptr<remote::GatewayClient> client = remote::GatewayClient::create(server.base_url(), "gw-token");
    // Answers the next call with exactly these body bytes and status 200.
    void answer_raw(std::string body) { server.enqueue(fake::Reply::failing(200, std::move(body))); }
};

TEST_F(GatewayAgainstFake, ReadsTheLinesOfACompletion) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> expected;
    };
    const std::string text = R"({"type":"text","content":"Hello"})";
    const std::string usage = R"({"type":"usage","input_tokens":3,"output_tokens":1})";
    std::vector<Case> cases = {
        {"two lines", text + "\n" + usage + "\n", {text, usage}},
        {"last line without its line feed is dropped", text + "\n" + usage, {text}},
        {"CRLF, blank and blank-looking lines", text + "\r\n\n   \n" + usage + "\r\n", {text, usage}},
        {"rate limit record names its provider",
         text + "\n" + R"({"type":"error","status":429,"message":"Too Many Requests","provider":"openai"})" + "\n" + usage + "\n",
         {text, "error: Rate limited by openai (upstream 429): Too Many Requests"}},
        {"error record without provider", R"({"type":"error","status":500,"message":"overloaded"})" "\n",
         {"error: API error from gateway: status 500 - overloaded"}},
        {"error record without status", R"({"type":"error","message":"overloaded"})" "\n",
         {"error: API error from gateway: status 502 - Unknown gateway error"}},
        {"a line that is not JSON", "nonsense\n" + text + "\n", {"error: Parse error: Failed to parse gateway event: "}},
    };
    auto provider = client->provider_for_user(kUser);
    for (const auto& test : cases) {
        answer_raw(test.body);
        auto items = as_text(provider->stream_completion("hi", std::nullopt).collect());
        ASSERT_EQ(items.size(), test.expected.size()) << test.name;
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(items[i].starts_with(test.expected[i])) << test.name << ": " << items[i];
    }
}

TEST_F(GatewayAgainstFake, AConversationStreamRefusesACompletionItem) {
    answer_raw(R"({"type":"text","content":"x"})" "\n" R"({"type":"done"})" "\n");
    auto items = as_text(client->provider_for_user(kUser)->stream_conversation({}).collect());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with("error: Parse error: Failed to parse gateway event: ")) << items[0];
}

TEST_F(GatewayAgainstFake, RelaysACannedConversationWithTheUsersIdAndBearer) {
    server.enqueue(fake::Reply::text_and_tool("Grüße", {.name = "search", .arguments = {{"q", "x"}}}));
    CompletionRequest request;
    request.messages = {Message::user_text("hi")};
    request.tools = {{"zeta", "", json::object()}, {"alpha", "", json::object()}};
    std::string text;
    json call;
    for (auto& item : client->provider_for_user(kUser)->stream_conversation(request).collect()) {
        ASSERT_TRUE(item) << item.error().to_string();
        if (auto* delta = item->get_if<llm_core::event::TextDelta>()) text += delta->text;
        if (auto* done = item->get_if<llm_core::event::ToolUseComplete>()) call = {done->name, done->input};
    }
    EXPECT_EQ(text, "Grüße");
    EXPECT_EQ(call, (json{"search", {{"q", "x"}}}));

    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/stream-conversation");
    EXPECT_EQ(sent.header("authorization"), "Bearer gw-token");
    EXPECT_EQ(sent.json()["user_id"], "0b3c6f0e-52a7-4c3e-9a53-8f8f0a4a1c11");
    EXPECT_EQ(sent.json()["request"]["tools"][0]["name"], "alpha");
}

TEST_F(GatewayAgainstFake, FailedStatusesAreApiErrorsEvenForRateLimits) {
    for (int status : {429, 503}) {
        server.enqueue(fake::Reply::failing(status, "busy"));
        auto items = as_text(client->provider_for_user(kUser)->stream_completion("x", json{{"type", "object"}}).collect());
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], fmt::format("error: API error from gateway: status {} - busy", status));
    }
    auto sent = server.requests().back().json();
    EXPECT_EQ(sent["json_schema"], (json{{"type", "object"}}));
}

TEST_F(GatewayAgainstFake, NeverLogsItsToken) {
    support::LogCapture capture;
    answer_raw(R"({"type":"text","content":"ok"})" "\n");
    auto items = client->provider_for_user(kUser)->stream_completion("x", std::nullopt).collect();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_NE(capture.dump().find("gateway_post_start"), std::string::npos);
    EXPECT_EQ(capture.dump().find("gw-token"), std::string::npos);
}

TEST_F(GatewayAgainstFake, SetsTheActiveProvider) {
    ASSERT_TRUE(client->set_active_provider(kUser, std::nullopt));
    auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, "/v1/keys/0b3c6f0e-52a7-4c3e-9a53-8f8f0a4a1c11/active");
    EXPECT_EQ(sent.json(), (json{{"provider", nullptr}}));
}

}  // namespace
