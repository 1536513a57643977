// Reading and managing one conversation over HTTP: its life with the fake
// provider as the model (two turns, rename, list, search, steps, cost,
// archive), the detail's sub-agent usage, the update's keys, the preview,
// the tool catalogue, snapshots and stored tool results, cost and workers,
// the checklist, and ownership on every route.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "conversations/reading_fixture.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fake = support::fake_provider;

constexpr const char* kInstallationKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr std::string_view kNoSuchId = "9b2d1c7e-0000-4000-8000-000000000099";

class ConversationLife : public ConversationReadingTest {
protected:
    void SetUp() override {
        ConversationReadingTest::SetUp();
        auto answer = client().send_json("PATCH", "/api/settings/llm",
                                         {{"provider", "custom"},
                                          {"api_key", "k-secret"},
                                          {"base_url", provider_.base_url() + "/v1"},
                                          {"model", "fake-model"},
                                          {"active_provider", "custom"}});
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    std::unique_ptr<support::SseReader> open_turn(const std::string& conversation,
                                                  const std::string& text) const {
        return std::make_unique<support::SseReader>(
            server_->port(), conversation_path(conversation, "/message"), "POST",
            json{{"message", text}}.dump(), support::HeaderList{{"content-type", "application/json"}});
    }

    // Posts the message and reads its stream to the end.
    void run_turn(const std::string& conversation, const std::string& text) const {
        auto reader = open_turn(conversation, text);
        ASSERT_EQ(reader->head().status, 200);
        while (reader->next(20s)) {
        }
        ASSERT_TRUE(reader->has_ended());
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    fake::FakeProviderServer provider_;
};

TEST_F(ConversationLife, TwoTurnsThenRenameListSearchStepsCostAndArchive) {
    auto created = client().send_json("POST", "/api/agent/conversations", json::object());
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id = created.json()["session_id"];
    provider_.enqueue(fake::Reply::text("Start with the orchard"));
    run_turn(id, "Plan the apple harvest");
    provider_.enqueue(fake::Reply::text("Forty pears"));
    run_turn(id, "Count the pears");

    auto renamed = client().send_json("PATCH", conversation_path(id), {{"title", "Orchard plan"}});
    EXPECT_EQ(renamed.status, 204) << renamed.body;
    EXPECT_TRUE(renamed.body.empty());

    auto detail = client().get(conversation_path(id));
    ASSERT_EQ(detail.status, 200) << detail.body;
    auto body = ordered(detail);
    EXPECT_EQ(keys(body), (std::vector<std::string>{"session", "messages", "subagent_model_usage"}));
    EXPECT_EQ(body["session"]["title"], "Orchard plan");
    std::vector<std::string> spoken;
    for (const auto& message : body["messages"]) spoken.push_back(message["content"][0]["text"]);
    EXPECT_EQ(spoken, (std::vector<std::string>{"Plan the apple harvest", "Start with the orchard",
                                                "Count the pears", "Forty pears"}));
    EXPECT_EQ(body["subagent_model_usage"], nlohmann::ordered_json::array());

    auto listed = client().get("/api/agent/conversations");
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto page = listed.json();
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_TRUE(page["next_cursor"].is_null());
    EXPECT_EQ(page["items"][0]["session_id"], id);
    EXPECT_EQ(page["items"][0]["message_count"], 4);
    EXPECT_EQ(page["items"][0]["title"], "Orchard plan");

    auto found = client().get("/api/agent/conversations?q=PEARS").json();
    ASSERT_EQ(found["items"].size(), 1u);
    const auto& hit = found["items"][0];
    EXPECT_EQ(hit["match_tier"], 2);
    EXPECT_EQ(hit["total_matches"], 2);
    ASSERT_EQ(hit["matching_messages"].size(), 2u);
    EXPECT_NE(hit["matching_messages"][0]["headline"].get<std::string>().find("<mark>pears</mark>"),
              std::string::npos);

    auto steps = client().get(conversation_path(id, "/steps"));
    ASSERT_EQ(steps.status, 200) << steps.body;
    auto step_list = steps.json();
    ASSERT_FALSE(step_list.empty());
    for (std::size_t index = 1; index < step_list.size(); ++index)
        EXPECT_LT(step_list[index - 1]["step_order"], step_list[index]["step_order"]);
    EXPECT_EQ(step_list[0]["step_type"], "user_message");

    auto cost = client().get(conversation_path(id, "/cost")).json();
    EXPECT_EQ(std::to_string(cost["input_tokens"].get<long long>()),
              query_value(main_pool(),
                          "SELECT total_input_tokens FROM agent_sessions WHERE session_id = $1::uuid", id));
    EXPECT_GT(cost["output_tokens"].get<long long>(), 0);
    EXPECT_EQ(cost["session_count"], 1);

    auto archived = client().request("DELETE", conversation_path(id));
    EXPECT_EQ(archived.status, 204) << archived.body;
    auto after = client().get(conversation_path(id));
    ASSERT_EQ(after.status, 200) << "archiving keeps every row";
    EXPECT_EQ(after.json()["session"]["status"], "archived");
    EXPECT_EQ(after.json()["messages"].size(), 4u);
    EXPECT_TRUE(client().get("/api/agent/conversations?status=active").json()["items"].empty());
    EXPECT_EQ(client().get("/api/agent/conversations?status=archived").json()["items"].size(), 1u);
    EXPECT_EQ(client().request("DELETE", conversation_path(id)).status, 204) << "archiving again is no error";
}

TEST_F(ConversationLife, ArchivingStopsTheRunningTurnAndKeepsWhatItProduced) {
    std::string id =
        client().send_json("POST", "/api/agent/conversations", json::object()).json()["session_id"];
    fake::Reply slow = fake::Reply::text("never finished");
    slow.pieces.front().delay_before = 4s;
    provider_.enqueue(slow);
    auto reader = open_turn(id, "A long question");
    ASSERT_EQ(reader->head().status, 200);
    ASSERT_TRUE(provider_.wait_for_requests(1));
    ASSERT_TRUE(state_->running_turns->is_running(uuid(id)));

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client().request("DELETE", conversation_path(id)).status, 204);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(state_->running_turns->is_running(uuid(id)));
    EXPECT_EQ(
        query_value(
            main_pool(),
            "SELECT content->0->>'text' FROM agent_messages WHERE session_id = $1::uuid AND role = 'user'",
            id),
        "A long question");
}

TEST_F(ConversationReadingTest, DetailSumsSubagentUsagePerModelInNameOrder) {
    auto id = session({});
    for (auto [model, input, output] :
         std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"zeta", "10", "1"},
             {"alpha", "5", nullptr},
             {"zeta", nullptr, "2"},
             {nullptr, "1000", "1000"}}) {
        json tool_output = model ? json{{"model", model}} : json{{"other", "x"}};
        query_value(
            main_pool(),
            "INSERT INTO agent_steps (session_id, step_order, step_type, tool_output, input_tokens, "
            "output_tokens) SELECT $1::uuid, coalesce(max(step_order), 0) + 1, 'subagent_model_usage', "
            "$2::jsonb, $3::int, $4::int FROM agent_steps WHERE session_id = $1::uuid",
            id, tool_output, input ? std::optional<std::string>(input) : std::nullopt,
            output ? std::optional<std::string>(output) : std::nullopt);
    }
    auto usage = ordered(client().get(conversation_path(id)))["subagent_model_usage"];
    EXPECT_EQ(usage.dump(), R"([{"model":"alpha","calls":1,"input_tokens":5,"output_tokens":0},)"
                            R"({"model":"zeta","calls":2,"input_tokens":10,"output_tokens":3}])");

    // The list carries the same usage; a conversation without any has no key.
    auto other = session({.created_seconds_ago = 100});
    auto items = client().get("/api/agent/conversations").json()["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["subagent_model_usage"].size(), 2u);
    EXPECT_EQ(items[1]["session_id"], other);
    EXPECT_FALSE(items[1].contains("subagent_model_usage"));
}

TEST_F(ConversationReadingTest, UpdateChangesOnlyTheKeysGiven) {
    auto id = session({.title = "Kept"});
    auto stored = [&](std::string_view column) {
        return query_value(
            main_pool(),
            "SELECT " + std::string(column) + "::text FROM agent_sessions WHERE session_id = $1::uuid", id);
    };
    auto before = stored("updated_at");
    EXPECT_EQ(client().send_json("PATCH", conversation_path(id), {{"title", nullptr}}).status, 204);
    EXPECT_EQ(stored("title"), "Kept") << "null leaves the title";
    EXPECT_EQ(client()
                  .send_json("PATCH", conversation_path(id),
                             {{"title", "  spaced  "}, {"capture_snapshots", false}})
                  .status,
              204);
    EXPECT_EQ(stored("title"), "  spaced  ");
    EXPECT_EQ(stored("capture_snapshots"), "false");
    EXPECT_GT(stored("updated_at"), before);

    auto wrong_type = client().send_json("PATCH", conversation_path(id), {{"capture_snapshots", "no"}});
    EXPECT_EQ(wrong_type.status, 422) << wrong_type.body;
    EXPECT_EQ(stored("capture_snapshots"), "false");
}

// Every route of one conversation answers 404 "not found" for another
// user's conversation exactly as for a missing one, and changes nothing.
TEST_F(ConversationReadingTest, ForeignAndMissingConversationsAreNotFoundOnEveryRoute) {
    auto stranger = new_user();
    auto foreign = session({.user = stranger, .title = "Theirs"});
    auto their_snapshot =
        query_value(main_pool(),
                    "INSERT INTO agent_iteration_snapshots (session_id, turn_id, iteration, "
                    "system_prompt, messages, tools_digest, tools_full, model, est_system_tokens, "
                    "est_tools_tokens, est_messages_tokens, est_total_tokens) VALUES ($1::uuid, "
                    "gen_random_uuid(), 1, 's', '[]', '{}', '[]', 'm', 1, 1, 1, 3) "
                    "RETURNING snapshot_id",
                    foreign);
    auto their_item = query_value(main_pool(),
                                  "INSERT INTO agent_session_checklist_items (session_id, position, text) "
                                  "VALUES ($1::uuid, 0, 'theirs') RETURNING item_id",
                                  foreign);
    struct Case {
        const char* method;
        std::string tail;
        json body;
    };
    std::vector<Case> cases{
        {"GET", "", nullptr},
        {"PATCH", "", {{"title", "Mine now"}}},
        {"DELETE", "", nullptr},
        {"GET", "/steps", nullptr},
        {"GET", "/message-hits?q=x", nullptr},
        {"GET", "/message-hits?q=%20", nullptr},
        {"GET", "/snapshots", nullptr},
        {"GET", "/snapshots/" + their_snapshot, nullptr},
        {"GET", "/snapshots/" + their_snapshot + "/tools", nullptr},
        {"GET", "/tool-result-blob/" + their_snapshot, nullptr},
        {"GET", "/cost", nullptr},
        {"GET", "/workers", nullptr},
        {"GET", "/checklist", nullptr},
        {"DELETE", "/checklist/" + their_item, nullptr},
    };
    for (const auto& conversation : {foreign, std::string(kNoSuchId)}) {
        for (const auto& [method, tail, body] : cases) {
            auto path = conversation_path(conversation, tail);
            auto answer =
                body.is_null() ? client().request(method, path) : client().send_json(method, path, body);
            expect_error(answer, 404, "NOT_FOUND", "not found", std::string(method) + " " + path);
        }
    }
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT title || '/' || status FROM agent_sessions WHERE session_id = $1::uuid", foreign),
        "Theirs/active");
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT count(*) FROM agent_session_checklist_items WHERE item_id = $1::uuid",
                          their_item),
              "1");
}

TEST_F(ConversationReadingTest, PathIdsThatAreNoUuidAreRefusedBeforeAnyRead) {
    auto id = session({});
    for (const auto& path :
         {conversation_path("nope"), conversation_path(id, "/snapshots/nope"),
          conversation_path(id, "/snapshots/nope/tools"), conversation_path(id, "/tool-result-blob/nope"),
          conversation_path(id, "/checklist/nope")}) {
        auto answer =
            path.ends_with("/checklist/nope") ? client().request("DELETE", path) : client().get(path);
        EXPECT_EQ(answer.status, 400) << path << ": " << answer.body;
    }
}

class SnapshotReads : public ConversationReadingTest {
protected:
    // A snapshot of the conversation; `tools` null stores no tool list.
    std::string snapshot(const std::string& conversation, int iteration, int seconds_ago, const json& tools,
                         const json& digest) const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_iteration_snapshots (session_id, turn_id, iteration, captured_at, "
            "system_prompt, messages, tools_digest, tools_full, model, est_system_tokens, "
            "est_tools_tokens, est_messages_tokens, est_total_tokens) VALUES ($1::uuid, "
            "'11111111-1111-4111-8111-111111111111', $2::int, "
            "'2026-01-01T00:00:00Z'::timestamptz - make_interval(secs => $3::int), 'You help.', "
            "'[{\"role\":\"user\"}]', $4::jsonb, $5::jsonb, 'm-1', 10, 20, 30, 60) "
            "RETURNING snapshot_id",
            conversation, iteration, seconds_ago, digest,
            tools.is_null() ? std::optional<std::string>() : std::optional(tools.dump()));
    }
};

TEST_F(SnapshotReads, ListFullReadAndTheToolListInForce) {
    auto id = session({});
    EXPECT_EQ(client().get(conversation_path(id, "/snapshots")).body, "[]");
    // Iterations 2 and 3 share their capture time; 3 is listed after 2.
    auto first = snapshot(id, 1, 30, json::array({{{"name", "read_file"}}}), {{"hash", "a"}});
    auto third = snapshot(id, 3, 10, nullptr, {{"hash", "a"}});
    auto second = snapshot(id, 2, 10, nullptr, {{"hash", "a"}});
    auto later = snapshot(id, 4, 0, json::array({{{"name", "write_file"}}}), {{"hash", "b"}});

    auto listed = client().get(conversation_path(id, "/snapshots"));
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto summaries = nlohmann::ordered_json::parse(listed.body);
    std::vector<std::string> order;
    for (const auto& summary : summaries) order.push_back(summary["snapshot_id"]);
    EXPECT_EQ(order, (std::vector<std::string>{first, second, third, later}));
    EXPECT_EQ(summaries[0].size(), 22u);
    EXPECT_FALSE(summaries[0].contains("system_prompt"));
    EXPECT_EQ(keys(summaries[0]).back(), "tools_digest");

    auto full = client().get(conversation_path(id, "/snapshots/" + second));
    ASSERT_EQ(full.status, 200) << full.body;
    auto record = ordered(full);
    EXPECT_EQ(record.size(), 25u);
    EXPECT_EQ(record["system_prompt"], "You help.");
    EXPECT_TRUE(record["tools_full"].is_null());
    EXPECT_TRUE(record["actual_input_tokens"].is_null()) << "no usage yet is null, not left out";

    // A snapshot without a list takes the latest earlier one that has one;
    // one with a list owns it; a later list is never used.
    struct Case {
        std::string target;
        std::string owner;
        int iteration;
        const char* tool;
    };
    for (const auto& [target, owner, iteration, tool] : std::vector<Case>{{third, first, 1, "read_file"},
                                                                          {first, first, 1, "read_file"},
                                                                          {later, later, 4, "write_file"}}) {
        auto tools = client().get(conversation_path(id, "/snapshots/" + target + "/tools"));
        ASSERT_EQ(tools.status, 200) << tools.body;
        auto answer = tools.json();
        EXPECT_EQ(answer["owner_snapshot_id"], owner);
        EXPECT_EQ(answer["owner_iteration"], iteration);
        EXPECT_EQ(answer["tools"][0]["name"], tool);
        EXPECT_EQ(answer["tools_digest"]["hash"], iteration == 4 ? "b" : "a");
    }
}

TEST_F(SnapshotReads, SnapshotsOfAnotherConversationOrWithoutAnyListAreNotFound) {
    auto id = session({});
    auto sibling = session({});
    auto theirs = snapshot(sibling, 1, 0, json::array(), json::object());
    auto bare = snapshot(id, 1, 0, nullptr, json::object());
    for (const auto& tail :
         {"/snapshots/" + theirs, "/snapshots/" + theirs + "/tools", "/snapshots/" + bare + "/tools",
          std::string("/snapshots/") + std::string(kNoSuchId)})
        expect_error(client().get(conversation_path(id, tail)), 404, "NOT_FOUND", "not found", tail);
}

TEST_F(SnapshotReads, StoredToolResultsComeBackWholeAndOnlyUnderTheirConversation) {
    auto id = session({});
    auto sibling = session({});
    std::string body(3 * 1024 * 1024, 'x');
    body += "end";
    auto blob = [&](const std::string& conversation, const std::string& text) {
        return query_value(
            main_pool(),
            "INSERT INTO agent_tool_result_blobs (session_id, tool_use_id, tool_name, iteration, "
            "status, summary, body, size_bytes) VALUES ($1::uuid, 'call_1', 'read_file', 1, "
            "'success', 'a large file', $2, length($2)) RETURNING ref_id",
            conversation, text);
    };
    auto mine = blob(id, body);
    auto theirs = blob(sibling, "small");

    auto answer = client().get(conversation_path(id, "/tool-result-blob/" + mine));
    ASSERT_EQ(answer.status, 200);
    auto record = ordered(answer);
    EXPECT_EQ(keys(record), (std::vector<std::string>{"ref_id", "tool_name", "status", "summary", "body",
                                                      "size_bytes", "kind"}));
    EXPECT_EQ(record["body"].get<std::string>().size(), body.size());
    EXPECT_EQ(record["size_bytes"], body.size());
    EXPECT_TRUE(record["kind"].is_null());
    expect_error(client().get(conversation_path(id, "/tool-result-blob/" + theirs)), 404, "NOT_FOUND",
                 "not found", "another conversation's result");
}

TEST_F(ConversationReadingTest, CostSumsTheTreeAndWorkersListOnlyDirectChildren) {
    auto root = session({.input_tokens = 100, .output_tokens = 10});
    EXPECT_EQ(client().get(conversation_path(root, "/workers")).body, "[]");
    auto lone = client().get(conversation_path(root, "/cost?include_descendants=true")).json();
    EXPECT_EQ(lone, (json{{"input_tokens", 100},
                          {"output_tokens", 10},
                          {"session_count", 1},
                          {"include_descendants", true},
                          {"descendant_input_tokens", 0},
                          {"descendant_output_tokens", 0}}));

    auto worker = session({.status = "archived",
                           .entry_point = "delegated_task",
                           .parent = root,
                           .created_seconds_ago = 5,
                           .input_tokens = 20,
                           .output_tokens = 2});
    session({.parent = worker, .input_tokens = 3, .output_tokens = 1});
    session({.user = new_user(), .parent = root, .input_tokens = 1000, .output_tokens = 1000});
    message(worker, "user", "do it");

    auto tree = client().get(conversation_path(root, "/cost?include_descendants=true")).json();
    EXPECT_EQ(tree, (json{{"input_tokens", 123},
                          {"output_tokens", 13},
                          {"session_count", 3},
                          {"include_descendants", true},
                          {"descendant_input_tokens", 23},
                          {"descendant_output_tokens", 3}}));
    auto own = client().get(conversation_path(root, "/cost?unknown=1")).json();
    EXPECT_EQ(own, (json{{"input_tokens", 100},
                         {"output_tokens", 10},
                         {"session_count", 1},
                         {"include_descendants", false},
                         {"descendant_input_tokens", 23},
                         {"descendant_output_tokens", 3}}));
    for (auto query : {"?include_descendants=1", "?include_descendants=true&include_descendants=false"})
        EXPECT_EQ(client().get(conversation_path(root, std::string("/cost") + query)).status, 400) << query;

    auto workers = client().get(conversation_path(root, "/workers"));
    ASSERT_EQ(workers.status, 200) << workers.body;
    auto list = nlohmann::ordered_json::parse(workers.body);
    ASSERT_EQ(list.size(), 1u) << "only the user's direct worker";
    EXPECT_EQ(keys(list[0]),
              (std::vector<std::string>{"session_id", "entry_point", "entry_point_id", "title", "status",
                                        "model", "message_count", "total_input_tokens", "total_output_tokens",
                                        "created_at", "updated_at", "last_message_at"}));
    EXPECT_EQ(list[0]["session_id"], worker);
    EXPECT_EQ(list[0]["status"], "archived");
    EXPECT_EQ(list[0]["message_count"], 1);
    EXPECT_TRUE(list[0]["last_message_at"].is_string());
}

TEST_F(ConversationReadingTest, ChecklistListsInOrderAndDeletesOneItemWithAnEvent) {
    auto id = session({.status = "archived"});
    auto sibling = session({});
    auto item = [&](const std::string& conversation, int position, const char* text, const char* status,
                    int seconds_ago) {
        return query_value(
            main_pool(),
            "INSERT INTO agent_session_checklist_items (session_id, position, text, status, "
            "created_at) VALUES ($1::uuid, $2::int, $3, $4, now() - make_interval(secs => $5::int)) "
            "RETURNING item_id",
            conversation, position, text, status, seconds_ago);
    };
    EXPECT_EQ(client().get(conversation_path(id, "/checklist")).body, "[]");
    item(id, 2, "ship", "pending", 50);
    auto middle = item(id, 1, "build", "in_progress", 40);
    item(id, 0, "plan (newer)", "skipped", 10);
    item(id, 0, "plan", "done", 30);
    auto elsewhere = item(sibling, 0, "other", "pending", 0);

    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& entry : client().get(conversation_path(id, "/checklist")).json())
            out.push_back(std::to_string(entry["position"].get<int>()) + ":" +
                          entry["text"].get<std::string>());
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"0:plan", "0:plan (newer)", "1:build", "2:ship"}));
    auto first = ordered(client().get(conversation_path(id, "/checklist")))[0];
    EXPECT_EQ(keys(first), (std::vector<std::string>{"item_id", "session_id", "position", "text", "status",
                                                     "triggering_tool_call_id", "created_at", "updated_at"}));

    auto stream = agent::streams::open_stream(*state_->agent_streams, uuid(id));
    auto follower = stream.stream->subscribe();
    expect_error(client().request("DELETE", conversation_path(id, "/checklist/" + elsewhere)), 404,
                 "NOT_FOUND", "not found", "another conversation's item");
    EXPECT_EQ(client().request("DELETE", conversation_path(id, "/checklist/" + middle)).status, 204);
    expect_error(client().request("DELETE", conversation_path(id, "/checklist/" + middle)), 404, "NOT_FOUND",
                 "not found", "the same item again");
    EXPECT_EQ(texts(), (std::vector<std::string>{"0:plan", "0:plan (newer)", "2:ship"})) << "no renumbering";
    EXPECT_EQ(client().get(conversation_path(sibling, "/checklist")).json().size(), 1u);

    auto event = follower.try_next();
    ASSERT_EQ(event.status, BroadcastWait::Item);
    EXPECT_EQ(agent::event_json(**event.value).dump(), R"({"type":"checklist_changed"})");
    EXPECT_EQ(follower.try_next().status, BroadcastWait::Empty)
        << "only the delete that removed a row publishes";
}

TEST_F(ConversationReadingTest, PreviewShowsTheToolsANewConversationWouldGet) {
    auto preview = [&](const json& body) {
        return client().send_json("POST", "/api/agent/conversations/preview", body);
    };
    EXPECT_EQ(preview(json::object()).body, "{}");
    EXPECT_EQ(preview({{"enabled_tools", json::array()}}).body, R"({"enabled_tools":[]})");
    EXPECT_EQ(preview({{"enabled_tools", {"no_such_tool", "read_file"}}}).body,
              R"({"enabled_tools":["no_such_tool","read_file"]})");

    auto created = client().send_json("POST", "/api/agent/tool-presets",
                                      {{"name", "Docs only"}, {"included_categories", {"docs"}}});
    ASSERT_EQ(created.status, 200) << created.body;
    std::string preset = created.json()["preset_id"];
    auto answer = ordered(preview({{"enabled_tools_preset_id", preset}}));
    EXPECT_EQ(keys(answer), (std::vector<std::string>{"enabled_tools", "preset_id", "preset_name"}));
    auto tools = answer["enabled_tools"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(tools.begin(), tools.end(), "search_docs"), tools.end());
    EXPECT_EQ(std::find(tools.begin(), tools.end(), "write_file"), tools.end());
    EXPECT_EQ(answer["preset_id"], preset);
    EXPECT_EQ(answer["preset_name"], "Docs only");

    auto theirs = query_value(
        main_pool(),
        "INSERT INTO tool_presets (user_id, name) VALUES ($1::uuid, 'Theirs') RETURNING preset_id",
        new_user());
    EXPECT_EQ(preview({{"enabled_tools_preset_id", theirs}}).body, "{}")
        << "another user's preset is not applied";
    EXPECT_EQ(preview({{"enabled_tools_preset_id", "not-a-uuid"}}).status, 422);
}

TEST_F(ConversationReadingTest, TheCatalogueListsEveryToolByCategoryThenName) {
    auto answer = client().get("/api/agent/tools/catalog");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto entries = nlohmann::ordered_json::parse(answer.body);
    ASSERT_EQ(entries.size(), 121u);
    EXPECT_EQ(keys(entries[0]), (std::vector<std::string>{"name", "description", "category", "effects",
                                                          "tier", "input_schema"}));
    EXPECT_EQ(entries.front()["category"], "authoring");
    EXPECT_EQ(entries.back()["category"], "web");
    for (std::size_t index = 1; index < entries.size(); ++index) {
        auto before = entries[index - 1]["category"].get<std::string>() + "/" +
                      entries[index - 1]["name"].get<std::string>();
        auto after =
            entries[index]["category"].get<std::string>() + "/" + entries[index]["name"].get<std::string>();
        EXPECT_LT(before, after);
    }
    for (const auto& entry : entries) {
        if (entry["name"] == "execute_command") {
            EXPECT_EQ(entry["tier"], "command_execution");
        }
    }
}

}  // namespace
}  // namespace app_test
