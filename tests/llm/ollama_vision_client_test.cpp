// The vision client of document extraction against a fake Ollama server on
// 127.0.0.1: the chat request it sends for a page, how it reads the reply,
// and how the server's failures are told apart.

#include "llm/ollama_vision_client.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base64.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace {

using namespace orvel_backend;
using services::smart_ingest_vision::OllamaVisionClient;
using services::smart_ingest_vision::read_chat_reply;
using services::smart_ingest_vision::VisionError;
namespace fake = support::fake_provider;
using nlohmann::json;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\x01", 10);

TEST(OllamaVisionClient, SendsOnePageAsAChatRequestAndReturnsTheModelsText) {
    fake::FakeProviderServer server;
    server.enqueue(fake::Reply::text("# Page two\n\nText."));
    // A trailing "/" is kept as stored and dropped only when the URL is built.
    OllamaVisionClient client(server.base_url() + "//", "llava:13b");
    EXPECT_EQ(client.endpoint_url(), server.base_url() + "//");
    EXPECT_EQ(client.provider_name(), "ollama");
    EXPECT_EQ(client.model(), "llava:13b");

    auto text = client.extract_page(as_bytes(kPng), "Transcribe this page.", "end of page one");
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "# Page two\n\nText.");

    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].target, "/api/chat");
    auto body = recorded[0].json();
    EXPECT_EQ(body["model"], "llava:13b");
    EXPECT_EQ(body["stream"], false);
    ASSERT_EQ(body["messages"].size(), 2u) << body;
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(
        body["messages"][0]["content"],
        "Previous page ended with the following text. Continue extraction from this page, but do not repeat "
        "content already captured:\n\nend of page one");
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], "Transcribe this page.");
    EXPECT_EQ(body["messages"][1]["images"], json::array({base64::encode(kPng)}));

    // Without a tail the page goes alone.
    ASSERT_TRUE(client.extract_page(as_bytes(kPng), "p", std::nullopt));
    EXPECT_EQ(server.requests().at(1).json()["messages"].size(), 1u);
}

TEST(OllamaVisionClient, TellsTheServersFailuresApart) {
    fake::FakeProviderServer server;
    OllamaVisionClient client(server.base_url(), "llava");
    struct Case {
        fake::Reply reply;
        VisionError::Kind kind;
        std::string display;
    };
    std::vector<Case> cases;
    cases.push_back({fake::Reply::failing(404, R"({"error":"model 'llava' not found"})"),
                     VisionError::Kind::ModelNotFound, "vision model not found: llava"});
    cases.push_back({fake::Reply::failing(500, R"({"error":"model not found, try pulling it first"})"),
                     VisionError::Kind::ModelNotFound, "vision model not found: llava"});
    cases.push_back({fake::Reply::failing(500, R"({"error":"CUDA out of memory"})"),
                     VisionError::Kind::OutOfMemory,
                     R"(vision LLM out of memory: {"error":"CUDA out of memory"})"});
    cases.push_back(
        {fake::Reply::failing(503, "busy"), VisionError::Kind::Other, "vision LLM error: HTTP 503: busy"});
    for (auto& [reply, kind, display] : cases) {
        server.enqueue(std::move(reply));
        auto page = client.extract_page(as_bytes(kPng), "p", std::nullopt);
        ASSERT_FALSE(page) << display;
        EXPECT_EQ(page.error().kind, kind) << display;
        EXPECT_EQ(page.error().display(), display);
    }

    server.stop();
    auto unreachable = client.extract_page(as_bytes(kPng), "p", std::nullopt);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, VisionError::Kind::Network) << unreachable.error().display();
}

TEST(OllamaChatReply, ReadsTheMessageContentAndRefusesOtherShapes) {
    struct Case {
        std::string body;
        std::optional<std::string> content;  // none: refused
        std::string error_part;
    };
    for (const auto& [body, content, error_part] : std::vector<Case>{
             {R"({"model":"m","message":{"role":"assistant","content":"hi","images":null},"done":true})",
              "hi", ""},
             {R"({"message":["only content"]})", "only content", ""},
             {R"([{"content":"array form"}])", "array form", ""},
             {R"({"done":true})", std::nullopt, "missing field `message`"},
             {R"({"message":{"content":null}})", std::nullopt, "content"},
             {R"({"message":{"content":7}})", std::nullopt, "content"},
             {R"({"message":{"content":"a"},"message":{"content":"b"}})", std::nullopt,
              "duplicate field `message`"},
             {R"([])", std::nullopt, ""},
             {"not json", std::nullopt, ""},
         }) {
        auto text = read_chat_reply(body);
        ASSERT_EQ(text.has_value(), content.has_value()) << body;
        if (content)
            EXPECT_EQ(*text, *content) << body;
        else
            EXPECT_NE(text.error().find(error_part), std::string::npos) << body << ": " << text.error();
    }
}

TEST(OllamaVisionClient, AReplyThatDoesNotReadIsAnError) {
    fake::FakeProviderServer server;
    server.enqueue(fake::Reply::failing(200, R"({"model":"llava","done":true})"));
    OllamaVisionClient client(server.base_url(), "llava");
    auto page = client.extract_page(as_bytes(kPng), "p", std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, VisionError::Kind::Other);
    EXPECT_NE(page.error().display().find(" response did not parse as JSON: missing field `message`"),
              std::string::npos)
        << page.error().display();
}

}  // namespace
