// Posting a message over HTTP with the fake provider as the model: the
// answer is the turn's event stream, and once it ends the turn's messages
// and steps are in storage; tool calls stream their results; a second
// message starts a turn of its own; a stop keeps what the turn produced;
// pinned paths outside the user's grants are never read; other users'
// conversations are not found.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_session_service.hpp"
#include "agent/running_turns.hpp"
#include "conversations/turn_runner.hpp"
#include "support/app_harness.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
namespace fake = support::fake_provider;

constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

struct TurnStream {
    int status = 0;
    std::string content_type;
    std::vector<json> events;
    bool has_ended = false;

    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event.value("type", ""));
        return out;
    }
    bool has(std::string_view type) const {
        auto all = types();
        return std::find(all.begin(), all.end(), type) != all.end();
    }
};

class SendMessage : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
        auto answer = client().send_json("PATCH", "/api/settings/llm",
                                         {{"provider", "custom"},
                                          {"api_key", "k-secret"},
                                          {"base_url", provider_.base_url() + "/v1"},
                                          {"model", "fake-model"},
                                          {"active_provider", "custom"}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto created = client().send_json("POST", "/api/agent/conversations", json::object());
        ASSERT_EQ(created.status, 200) << created.body;
        conversation_ = created.json().value("session_id", "");
        ASSERT_FALSE(conversation_.empty());
    }

    std::string path(std::string_view action, const std::string& conversation = {}) const {
        return "/api/agent/conversations/" + (conversation.empty() ? conversation_ : conversation) + "/" +
               std::string(action);
    }

    // Reads the stream to its end (keep-alive comments skipped).
    static TurnStream read_all(support::SseReader& reader) {
        TurnStream stream;
        stream.status = reader.head().status;
        stream.content_type = reader.head().header("content-type").value_or("");
        while (auto message = reader.next(20s)) {
            if (message->comment) continue;
            EXPECT_EQ(message->data.find('\n'), std::string::npos) << "one data line per event";
            stream.events.push_back(json::parse(message->data));
        }
        stream.has_ended = reader.has_ended();
        return stream;
    }

    std::unique_ptr<support::SseReader> open_post(const json& body,
                                                  const std::string& conversation = {}) const {
        return std::make_unique<support::SseReader>(
            server_->port(), path("message", conversation), "POST", body.dump(),
            support::HeaderList{{"content-type", "application/json"}});
    }

    TurnStream post(const json& body, const std::string& conversation = {}) const {
        auto reader = open_post(body, conversation);
        return read_all(*reader);
    }

    std::string stored(std::string_view statement) const {
        return query_value(main_pool(), statement, conversation_);
    }

    // What the model was sent in its last request, as text.
    std::string last_model_request() const {
        auto requests = provider_.requests();
        return requests.empty() ? std::string() : requests.back().body;
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    fake::FakeProviderServer provider_;
    std::string user_;
    std::string conversation_;
};

TEST_F(SendMessage, TheTurnStreamsBackAndItsMessagesAndStepsAreStoredWhenItEnds) {
    provider_.enqueue(fake::Reply::text("Hello from the model"));
    auto stream = post({{"message", "Say hello\nplease"}});
    ASSERT_EQ(stream.status, 200);
    EXPECT_EQ(stream.content_type, "text/event-stream");
    EXPECT_TRUE(stream.has_ended);
    ASSERT_FALSE(stream.events.empty());
    EXPECT_EQ(stream.events.back()["type"], "done");
    std::string text;
    for (const auto& event : stream.events)
        if (event["type"] == "text_delta") text += event["text"].get<std::string>();
    EXPECT_EQ(text, "Hello from the model");

    // Read right after the stream ended: everything is already there.
    EXPECT_EQ(stored("SELECT string_agg(role || ':' || coalesce(seq::text, '-'), ',' ORDER BY seq) "
                     "FROM agent_messages WHERE session_id = $1::uuid"),
              "user:0,assistant:1");
    EXPECT_EQ(
        stored(
            "SELECT content->0->>'text' FROM agent_messages WHERE session_id = $1::uuid AND role = 'user'"),
        "Say hello\nplease");
    EXPECT_EQ(
        stored("SELECT content FROM agent_steps WHERE session_id = $1::uuid AND step_type = 'user_message'"),
        "Say hello\nplease");
    EXPECT_EQ(stored("SELECT title FROM agent_sessions WHERE session_id = $1::uuid"), "Say hello");
    EXPECT_NE(stored("SELECT total_output_tokens FROM agent_sessions WHERE session_id = $1::uuid"), "0");
    EXPECT_EQ(stored("SELECT status FROM processes WHERE object_id = $1::uuid"), "done");

    // No turn runs any more: a later follower gets nothing to follow.
    auto later = client().get(path("stream"));
    EXPECT_EQ(later.status, 204) << later.body;
}

TEST_F(SendMessage, AToolCallStreamsItsCallAndResultAndTheModelAnswersAfterIt) {
    provider_.enqueue(
        fake::Reply::text_and_tool("Let me look.", {.id = "call_1", .name = "list_entity_types"}));
    provider_.enqueue(fake::Reply::text("You have no entity types."));
    auto stream = post({{"message", "What types do I have?"}});
    ASSERT_EQ(stream.status, 200);
    auto types = stream.types();
    auto call = std::find(types.begin(), types.end(), "tool_call");
    auto result = std::find(types.begin(), types.end(), "tool_result");
    ASSERT_NE(call, types.end());
    ASSERT_NE(result, types.end());
    EXPECT_LT(call, result);
    const auto& call_event = stream.events[call - types.begin()];
    EXPECT_EQ(call_event["name"], "list_entity_types");
    EXPECT_EQ(stream.events[result - types.begin()]["tool_use_id"], call_event["id"]);
    EXPECT_EQ(types.back(), "done");

    EXPECT_EQ(
        stored("SELECT string_agg(role, ',' ORDER BY seq) FROM agent_messages WHERE session_id = $1::uuid"),
        "user,assistant,user,assistant");
    EXPECT_EQ(stored("SELECT jsonb_array_length(tool_calls) FROM agent_messages WHERE session_id = $1::uuid "
                     "AND seq = 1"),
              "1");
    EXPECT_EQ(stored("SELECT count(*) FROM agent_steps WHERE session_id = $1::uuid AND tool_name = "
                     "'list_entity_types'"),
              "1")
        << "the call and its result are one step";
}

TEST_F(SendMessage, ASecondMessageWhileATurnRunsStartsATurnOfItsOwn) {
    fake::Reply slow = fake::Reply::text("first answer");
    slow.pieces.front().delay_before = 1500ms;
    provider_.enqueue(slow);
    provider_.enqueue(fake::Reply::text("second answer"));

    auto first = open_post({{"message", "first"}});
    ASSERT_EQ(first->head().status, 200);
    ASSERT_TRUE(provider_.wait_for_requests(1));
    auto second = post({{"message", "second"}});
    ASSERT_EQ(second.status, 200);
    EXPECT_TRUE(second.has("done"));
    std::string text;
    for (const auto& event : second.events)
        if (event["type"] == "text_delta") text += event["text"].get<std::string>();
    EXPECT_EQ(text, "second answer") << "the second answer streams only its own turn";

    // The first turn runs on to its end and stores its output too.
    read_all(*first);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (stored("SELECT count(*) FROM agent_messages WHERE session_id = $1::uuid AND role = 'assistant'") !=
               "2" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(
        stored("SELECT string_agg(content->0->>'text', ',' ORDER BY content->0->>'text') FROM agent_messages "
               "WHERE session_id = $1::uuid"),
        "first,first answer,second,second answer");
    EXPECT_EQ(stored("SELECT count(*) FROM processes WHERE object_id = $1::uuid"), "2");
}

TEST_F(SendMessage, ALaterFollowerReplaysTheTurnFromItsFirstEvent) {
    fake::Reply slow;
    slow.pieces = {fake::Piece::of_text("one "), fake::Piece::of_text("two", 800ms)};
    provider_.enqueue(slow);
    auto poster = open_post({{"message", "count"}});
    ASSERT_EQ(poster->head().status, 200);
    ASSERT_TRUE(provider_.wait_for_requests(1));
    support::SseReader follower(server_->port(), path("stream"));
    ASSERT_EQ(follower.head().status, 200);
    auto followed = read_all(follower);
    auto posted = read_all(*poster);
    EXPECT_EQ(followed.events, posted.events) << "the same events, from the first on, in the same order";
    EXPECT_TRUE(followed.has("done"));
}

TEST_F(SendMessage, AnInterjectionWaitingAtTheEndOfTheTurnIsDeliveredInAFurtherTurn) {
    fake::Reply slow = fake::Reply::text("working on it");
    slow.pieces.front().delay_before = 800ms;
    provider_.enqueue(slow);
    provider_.enqueue(fake::Reply::text("noted"));
    auto reader = open_post({{"message", "start"}});
    ASSERT_EQ(reader->head().status, 200);
    ASSERT_TRUE(provider_.wait_for_requests(1));
    auto id = *Uuid::parse(conversation_);
    auto interjection = services::agent_session_service::save_interjection(main_pool(), id, "also this");
    ASSERT_TRUE(interjection) << interjection.error().fmt();
    auto channel = routes::agent::interjection_channel(id);
    ASSERT_TRUE(channel) << "the running turn takes interjections";
    ASSERT_TRUE(channel->send(interjection->message_id));

    auto stream = read_all(*reader);
    auto delivered = std::find_if(stream.events.begin(), stream.events.end(), [](const json& event) {
        return event["type"] == "interjection_delivered";
    });
    ASSERT_NE(delivered, stream.events.end());
    EXPECT_EQ((*delivered)["message_id"], interjection->message_id.to_string());
    EXPECT_EQ(stream.events.back()["type"], "done");
    ASSERT_EQ(provider_.requests().size(), 2u);
    EXPECT_NE(last_model_request().find("also this"), std::string::npos);
    EXPECT_EQ(stored("SELECT string_agg(content->0->>'text', '|' ORDER BY seq) FROM agent_messages "
                     "WHERE session_id = $1::uuid"),
              "start|working on it|also this|noted")
        << "the interjection stands where it was delivered";
    EXPECT_EQ(routes::agent::interjection_channel(id), nullptr) << "the ended turn takes no more";
}

TEST_F(SendMessage, StoppingATurnEndsItsStreamAndKeepsWhatItProduced) {
    fake::Reply slow;
    slow.pieces = {fake::Piece::of_text("partial "), fake::Piece::of_text("rest", 10s)};
    provider_.enqueue(slow);
    auto reader = open_post({{"message", "go slowly"}});
    ASSERT_EQ(reader->head().status, 200);
    // Wait for the first words, then stop as the stop route will.
    for (;;) {
        auto message = reader->next(20s);
        ASSERT_TRUE(message) << "the stream ended before any text";
        if (!message->comment && json::parse(message->data)["type"] == "text_delta") break;
    }
    auto id = *Uuid::parse(conversation_);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(state_->running_turns->stop(id));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the stop did not wait for the model";
    auto rest = read_all(*reader);
    EXPECT_TRUE(rest.has_ended);
    EXPECT_EQ(stored("SELECT content->0->>'text' FROM agent_messages WHERE session_id = $1::uuid AND role = "
                     "'assistant'"),
              "partial ");
}

TEST_F(SendMessage, PinnedPathsReachTheModelOnlyInsideTheUsersGrants) {
    support::TempDir dir("morvex-pins");
    auto base = fs::canonical(dir.path());
    fs::create_directories(base / "proj");
    fs::create_directories(base / "outside");
    std::ofstream(base / "proj" / "notes.md") << "GRANTED NOTES";
    std::ofstream(base / "outside" / "secret.md") << "TOP SECRET";
    ASSERT_EQ(query_value(main_pool(),
                          "INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, "
                          "ARRAY[$2::text]) RETURNING 1",
                          user_, (base / "proj").string()),
              "1");

    provider_.enqueue(fake::Reply::text("read it"));
    auto stream = post({{"message", "look"},
                        {"fs_roots", {(base / "proj").string()}},
                        {"pinned_file_paths",
                         {(base / "proj" / "notes.md").string(), (base / "outside/secret.md").string()}}});
    ASSERT_EQ(stream.status, 200);
    EXPECT_TRUE(stream.has("done"));
    auto sent = last_model_request();
    EXPECT_NE(sent.find("GRANTED NOTES"), std::string::npos);
    EXPECT_EQ(sent.find("TOP SECRET"), std::string::npos) << "a pin outside the roots is never read";

    // A root the user never granted is refused before anything starts.
    auto refused = client().send_json("POST", path("message"),
                                      {{"message", "look"},
                                       {"fs_roots", {(base / "outside").string()}},
                                       {"pinned_file_paths", {(base / "outside/secret.md").string()}}});
    expect_error(refused, 400, "BAD_REQUEST",
                 "Root outside the folders granted in Settings: " + (base / "outside").string(),
                 "ungranted root");
    EXPECT_EQ(
        stored("SELECT count(*) FROM agent_messages WHERE session_id = $1::uuid AND content->0->>'text' = "
               "'look'"),
        "1")
        << "the refused message stored nothing";
}

TEST_F(SendMessage, ConversationsThatAreMissingOrAnotherUsersAreNotFound) {
    auto stranger =
        query_value(main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    auto foreign =
        query_value(main_pool(),
                    "INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1::uuid, 'm', '') "
                    "RETURNING session_id",
                    stranger);
    for (const std::string& conversation :
         std::vector<std::string>{foreign, "9b2d1c7e-0000-4000-8000-000000000099"}) {
        auto posted = client().send_json("POST", path("message", conversation), {{"message", "hi"}});
        expect_error(posted, 404, "NOT_FOUND", "not found", "message to " + conversation);
        auto followed = client().get(path("stream", conversation));
        expect_error(followed, 404, "NOT_FOUND", "not found", "stream of " + conversation);
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM agent_messages"), "0");
    EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace app_test
