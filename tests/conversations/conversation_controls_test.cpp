// Steering a conversation over HTTP with the fake provider as the model:
// stopping a turn keeps its reply so far, an interjection reaches the next
// model call, the model chosen before the first turn is the one the turns
// and the summary use, the next-turn settings and overrides shape the
// estimate, checklist edits keep positions dense, tool and MCP lists are
// checked before they are stored, path scopes stay inside the user's grants,
// a side task runs in its own conversation and reports back, and another
// user's conversation is not found on any of these routes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "conversations/side_task_routes.hpp"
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

class ConversationControls : public AppTest {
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
        conversation_ = new_conversation();
    }

    std::string new_conversation() const {
        auto created = client().send_json("POST", "/api/agent/conversations", json::object());
        EXPECT_EQ(created.status, 200) << created.body;
        return created.json().value("session_id", "");
    }

    std::string path(std::string_view action, const std::string& conversation = {}) const {
        return "/api/agent/conversations/" + (conversation.empty() ? conversation_ : conversation) + "/" +
               std::string(action);
    }

    std::unique_ptr<support::SseReader> open_post(const std::string& message) const {
        return std::make_unique<support::SseReader>(
            server_->port(), path("message"), "POST", json{{"message", message}}.dump(),
            support::HeaderList{{"content-type", "application/json"}});
    }

    // The events of a stream to its end (keep-alive comments skipped).
    static std::vector<json> read_events(support::SseReader& reader) {
        std::vector<json> events;
        while (auto message = reader.next(20s))
            if (!message->comment) events.push_back(json::parse(message->data));
        return events;
    }

    // Posts a message and reads its turn to the end.
    std::vector<json> run_turn(const std::string& message) const {
        auto reader = open_post(message);
        EXPECT_EQ(reader->head().status, 200);
        return read_events(*reader);
    }

    // Reads the turn's stream until its first text arrives.
    static void wait_for_text(support::SseReader& reader) {
        for (;;) {
            auto message = reader.next(20s);
            ASSERT_TRUE(message) << "the stream ended before any text";
            if (!message->comment && json::parse(message->data)["type"] == "text_delta") return;
        }
    }

    std::string stored(std::string_view statement, const std::string& conversation = {}) const {
        return query_value(main_pool(), statement, conversation.empty() ? conversation_ : conversation);
    }

    std::string foreign_conversation() const {
        auto stranger = query_value(
            main_pool(), "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
        return query_value(
            main_pool(),
            "INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1::uuid, 'm', '') "
            "RETURNING session_id",
            stranger);
    }

    support::ScopedEnv key_env_{"ENCRYPTION_KEY", kInstallationKey};
    fake::FakeProviderServer provider_;
    std::string user_;
    std::string conversation_;
};

TEST_F(ConversationControls, StopEndsTheRunningTurnAndKeepsItsReplySoFar) {
    fake::Reply slow;
    slow.pieces = {fake::Piece::of_text("partial "), fake::Piece::of_text("never sent", 10s)};
    provider_.enqueue(slow);
    auto reader = open_post("go slowly");
    ASSERT_EQ(reader->head().status, 200);
    wait_for_text(*reader);

    auto stopped = client().request("POST", path("stop"));
    EXPECT_EQ(stopped.status, 204) << stopped.body;
    EXPECT_TRUE(stopped.body.empty());
    auto rest = read_events(*reader);
    EXPECT_TRUE(reader->has_ended()) << "the stopped turn's stream ends";
    EXPECT_EQ(stored("SELECT content->0->>'text' FROM agent_messages WHERE session_id = $1::uuid AND role = "
                     "'assistant'"),
              "partial ")
        << "the stop answers once the reply so far is stored";
    EXPECT_EQ(client().get(path("stream")).status, 204) << "no turn runs any more";
    EXPECT_EQ(client().request("POST", path("stop")).status, 204) << "a stop without a running turn";
}

TEST_F(ConversationControls, AnInterjectionReachesTheNextModelCallOfTheRunningTurn) {
    // Refusals come first and store nothing; the blank text is refused also
    // when no turn runs.
    auto blank = client().send_json("POST", path("interject"), {{"text", " \n\t "}});
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, "text is empty");
    auto idle = client().send_json("POST", path("interject"), {{"text", "hello"}});
    EXPECT_EQ(idle.status, 409);
    EXPECT_EQ(idle.body, "no running turn — use POST /message");
    EXPECT_EQ(stored("SELECT count(*) FROM agent_messages WHERE session_id = $1::uuid"), "0");

    // The first reply calls a tool only after a pause, so the interjection
    // arrives while the turn runs and waits for the next model call.
    fake::Reply calling = fake::Reply::text_and_tool("looking", {.name = "list_entity_types"});
    calling.pieces.back().delay_before = 1500ms;
    provider_.enqueue(calling);
    provider_.enqueue(fake::Reply::text("checked both"));
    auto reader = open_post("look around");
    ASSERT_EQ(reader->head().status, 200);
    wait_for_text(*reader);

    auto queued = client().send_json("POST", path("interject"), {{"text", "\n  also check the archive  \n"}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    auto answer = queued.json();
    EXPECT_EQ(answer.value("status", ""), "queued");
    auto message_id = answer.value("message_id", "");
    EXPECT_EQ(queued.body, json({{"message_id", message_id}, {"status", "queued"}}).dump());

    auto events = read_events(*reader);
    auto announced = std::find_if(events.begin(), events.end(),
                                  [](const json& event) { return event["type"] == "interjection_queued"; });
    ASSERT_NE(announced, events.end());
    EXPECT_EQ(*announced, json({{"type", "interjection_queued"},
                                {"message_id", message_id},
                                {"text", "also check the archive"}}));
    ASSERT_EQ(provider_.requests().size(), 2u);
    EXPECT_EQ(provider_.requests()[0].body.find("also check the archive"), std::string::npos);
    EXPECT_NE(provider_.requests()[1].body.find("also check the archive"), std::string::npos)
        << "the second model call carries the interjection";
    EXPECT_EQ(
        query_value(main_pool(),
                    "SELECT is_interjection::text || ':' || coalesce(delivered_iteration::text, 'queued') "
                    "FROM agent_messages WHERE message_id = $1::uuid",
                    message_id),
        "true:2");
}

TEST_F(ConversationControls, TheModelChosenBeforeTheFirstTurnServesTheTurnsAndIsThenLocked) {
    auto chosen = client().send_json("PATCH", path("model"), {{"model", "chosen-model"}});
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    provider_.enqueue(fake::Reply::text("first answer"));
    run_turn("first");
    ASSERT_EQ(provider_.requests().size(), 1u);
    EXPECT_EQ(provider_.requests()[0].json().value("model", ""), "chosen-model");

    auto locked = client().send_json("PATCH", path("model"), {{"model", "another-model"}});
    expect_error(locked, 409, "CONFLICT",
                 "the model is locked once the conversation has started — start a new conversation to use a "
                 "different model",
                 "model after the first turn");
    provider_.enqueue(fake::Reply::text("second answer"));
    run_turn("second");
    ASSERT_EQ(provider_.requests().size(), 2u);
    EXPECT_EQ(provider_.requests()[1].json().value("model", ""), "chosen-model");
}

TEST_F(ConversationControls, NextTurnContextAndSummaryRegenerationUseTheConversationsOwnModel) {
    auto nothing = client().request("POST", path("summary/regenerate"));
    expect_error(nothing, 400, "BAD_REQUEST", "nothing to summarize: conversation has no messages", "empty");
    ASSERT_EQ(client().send_json("PATCH", path("model"), {{"model", "own-model"}}).status, 200);
    provider_.enqueue(fake::Reply::text("an answer"));
    run_turn("a question");
    auto last_message =
        stored("SELECT message_id FROM agent_messages WHERE session_id = $1::uuid ORDER BY seq DESC LIMIT 1");

    auto before = client().get(path("next-turn-context"));
    ASSERT_EQ(before.status, 200) << before.body;
    auto context = before.json();
    std::vector<std::string> keys;
    auto in_order = nlohmann::ordered_json::parse(before.body);
    for (const auto& [key, value] : in_order.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"final_summary",
                                              "final_summary_mode",
                                              "messages_for_llm",
                                              "inclusions",
                                              "estimated_tokens",
                                              "system_prompt_tokens",
                                              "tools_tokens",
                                              "messages_tokens",
                                              "summary_tokens",
                                              "default_n",
                                              "include_summary",
                                              "include_pre_cut",
                                              "context_window",
                                              "reserve_tokens",
                                              "pre_summary",
                                              "pre_summary_anchor_message_id",
                                              "pre_summary_generated_at",
                                              "user_summary",
                                              "user_summary_updated_at",
                                              "final_summary_manual"}));
    ASSERT_EQ(context["inclusions"].size(), 2u);
    EXPECT_EQ(context["inclusions"][0]["reason"], "default_window");
    EXPECT_EQ(context["inclusions"][1]["reason"], "current_turn");
    EXPECT_EQ(context["final_summary"], nullptr);
    EXPECT_EQ(context["reserve_tokens"], 4096);

    // A model answer that is only white space is a failure and stores nothing.
    provider_.enqueue(fake::Reply::text("  \n "));
    auto blank = client().request("POST", path("summary/regenerate"));
    EXPECT_EQ(blank.status, 500) << blank.body;
    EXPECT_EQ(blank.json()["error"]["code"], "LLM_ERROR");
    EXPECT_TRUE(blank.json()["error"]["message"].get<std::string>().starts_with(
        "summarizer failed: API error from compaction: status 0 - summarizer returned empty response (sent "))
        << blank.body;
    EXPECT_EQ(
        stored("SELECT coalesce(pre_summary_text, 'none') FROM agent_sessions WHERE session_id = $1::uuid"),
        "none");

    provider_.enqueue(fake::Reply::text("\n## Recap\nThe user asked a question.\n"));
    auto regenerated = client().send_json("POST", path("summary/regenerate"), {{"ignored", true}});
    ASSERT_EQ(regenerated.status, 200) << regenerated.body;
    auto after = regenerated.json();
    EXPECT_EQ(after["pre_summary"], "\n## Recap\nThe user asked a question.\n") << "stored as streamed";
    EXPECT_EQ(after["pre_summary_anchor_message_id"], last_message);
    EXPECT_EQ(after["final_summary"], "## Recap\nThe user asked a question.");
    auto summarizer_call = provider_.requests().back().json();
    EXPECT_EQ(summarizer_call.value("model", ""), "own-model") << "the conversation's own model summarizes";
    EXPECT_NE(summarizer_call.dump().find("a question"), std::string::npos);
}

TEST_F(ConversationControls, NextTurnSettingsAndOverridesAreCheckedAndStored) {
    provider_.enqueue(fake::Reply::text("reply one"));
    run_turn("one");
    auto first_message =
        stored("SELECT message_id FROM agent_messages WHERE session_id = $1::uuid ORDER BY seq LIMIT 1");

    struct Case {
        const char* route;
        json body;
        int status;
        std::string message;  // of a 400
    };
    for (const auto& [route, body, status, message] : std::vector<Case>{
             {"summary", {{"mode", "Merged"}}, 400, "invalid final_summary_mode: Merged"},
             {"summary",
              {{"user_summary", ""}, {"final_manual_text", "by hand"}, {"mode", "manual"}},
              204,
              ""},
             {"summary", {{"mode", nullptr}}, 204, ""},
             {"context-config", {{"default_n", -1}}, 400, "default_n must be between 0 and 1000"},
             {"context-config", {{"default_n", 1001}}, 400, "default_n must be between 0 and 1000"},
             {"context-config", {{"default_n", 5.5}}, 422, ""},
             {"context-config", {{"default_n", 0}, {"include_pre_cut", true}}, 204, ""},
         }) {
        auto answer = client().send_json("PATCH", path(route), body);
        EXPECT_EQ(answer.status, status) << route << " " << body.dump() << ": " << answer.body;
        if (status == 400) expect_error(answer, 400, "BAD_REQUEST", message, body.dump());
    }
    EXPECT_EQ(stored("SELECT concat_ws('|', user_summary_text, (user_summary_updated_at IS NOT NULL)::text, "
                     "final_summary_manual_text, final_summary_mode, next_turn_default_n, "
                     "next_turn_include_summary::text, next_turn_include_pre_cut_messages::text) "
                     "FROM agent_sessions WHERE session_id = $1::uuid"),
              "|true|by hand|manual|0|true|true")
        << "an empty note is stored as empty; a null mode keeps the stored one";

    auto include = path("messages/" + first_message + "/include");
    EXPECT_EQ(client().send_json("PATCH", include, {{"included", true}}).status, 204);
    auto context = client().get(path("next-turn-context")).json();
    EXPECT_EQ(context["inclusions"][0]["reason"], "user_override_include");
    EXPECT_EQ(context["final_summary"], "by hand");
    EXPECT_EQ(client().send_json("PATCH", include, json::object()).status, 204);
    EXPECT_EQ(stored("SELECT count(*) FROM agent_message_overrides WHERE session_id = $1::uuid"), "0");
    context = client().get(path("next-turn-context")).json();
    EXPECT_EQ(context["inclusions"][0]["reason"], "outside_window")
        << "a window of 0 leaves out all but the last";

    // A message of another conversation of the same user is not found.
    auto other = new_conversation();
    auto misplaced = client().send_json("PATCH", path("messages/" + first_message + "/include", other),
                                        {{"included", false}});
    expect_error(misplaced, 404, "NOT_FOUND", "not found", "message of another conversation");
}

TEST_F(ConversationControls, ChecklistItemsAreAddedAndMovedWithDensePositions) {
    auto add = [&](const json& body) { return client().send_json("POST", path("checklist"), body); };
    std::vector<std::string> ids;
    for (const char* text : {"A", "B", "C"}) {
        auto added = add({{"text", text}});
        ASSERT_EQ(added.status, 200) << added.body;
        ids.push_back(added.json().value("item_id", ""));
    }
    auto after_first = add({{"text", "  after A \n"}, {"after_id", ids[0]}});
    ASSERT_EQ(after_first.status, 200) << after_first.body;
    EXPECT_EQ(after_first.json()["position"], 1);
    EXPECT_EQ(after_first.json()["text"], "after A");
    EXPECT_EQ(after_first.json()["status"], "pending");
    auto order = [&] {
        return stored(
            "SELECT string_agg(text || '@' || position, ',' ORDER BY position) "
            "FROM agent_session_checklist_items WHERE session_id = $1::uuid");
    };
    EXPECT_EQ(order(), "A@0,after A@1,B@2,C@3");

    auto item = [&](const std::string& id) { return path("checklist/" + id); };
    auto moved = client().send_json("PATCH", item(ids[0]), {{"position", 1000}, {"text", "A2"}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["position"], 3);
    EXPECT_EQ(moved.json()["text"], "A2");
    EXPECT_EQ(order(), "after A@0,B@1,C@2,A2@3");
    EXPECT_EQ(client().send_json("PATCH", item(ids[2]), {{"position", -5}}).json()["position"], 0);
    EXPECT_EQ(order(), "C@0,after A@1,B@2,A2@3");

    for (const json& body : {json::object(), json{{"text", nullptr}}, json{{"status", "done"}}})
        expect_error(client().send_json("PATCH", item(ids[0]), body), 400, "BAD_REQUEST",
                     "PATCH body must include at least one of `text` or `position`.", body.dump());
    expect_error(add({{"text", " \t\n"}}), 400, "BAD_REQUEST", "Checklist Item text cannot be empty.",
                 "blank");
    expect_error(
        add({{"text", "x"}, {"after_id", "9b2d1c7e-0000-4000-8000-000000000099"}}), 400, "BAD_REQUEST",
        "after_id 9b2d1c7e-0000-4000-8000-000000000099 not found in this Session's Checklist.", "after_id");
    auto other = new_conversation();
    expect_error(client().send_json("PATCH", path("checklist/" + ids[1], other), {{"text", "stolen"}}), 404,
                 "NOT_FOUND", "not found", "item of another conversation");
    EXPECT_EQ(order(), "C@0,after A@1,B@2,A2@3") << "refused edits change nothing";
}

TEST_F(ConversationControls, ToolAndMcpListsAreCheckedBeforeTheyAreStored) {
    auto tools = [&](const json& body) { return client().send_json("PATCH", path("tools"), body); };
    auto stored_tools = [&] {
        return stored(
            "SELECT coalesce(array_to_string(enabled_tools, ',', '?'), 'NULL') "
            "FROM agent_sessions WHERE session_id = $1::uuid");
    };
    expect_error(tools(json::object()), 400, "BAD_REQUEST",
                 "enabled_tools field is required (use null to clear, [] for no tools)", "absent");
    EXPECT_EQ(tools({{"enabled_tools", {"read_file", "grep", "read_file"}}}).status, 204);
    EXPECT_EQ(stored_tools(), "read_file,grep,read_file");
    expect_error(tools({{"enabled_tools", {"read_file", "Grep"}}}), 400, "BAD_REQUEST",
                 "Unknown tool name: 'Grep'", "misspelt");
    EXPECT_EQ(stored_tools(), "read_file,grep,read_file") << "a refused list stores nothing";
    EXPECT_EQ(tools({{"enabled_tools", json::array()}}).status, 204);
    EXPECT_EQ(stored_tools(), "");
    EXPECT_EQ(tools({{"enabled_tools", nullptr}}).status, 204);
    EXPECT_EQ(stored_tools(), "NULL");

    auto servers = [&](const json& body) { return client().send_json("PATCH", path("mcp-servers"), body); };
    const std::string unknown = "9b2d1c7e-0000-4000-8000-0000000000aa";
    expect_error(servers({{"active_mcp_servers", {unknown}}}), 400, "BAD_REQUEST",
                 "No MCP server with id " + unknown, "unknown server");
    EXPECT_EQ(servers(json::object()).status, 422);
    EXPECT_EQ(servers({{"active_mcp_servers", json::array()}}).status, 204);
    EXPECT_EQ(
        stored("SELECT cardinality(active_mcp_servers) FROM agent_sessions WHERE session_id = $1::uuid"),
        "0");
}

TEST_F(ConversationControls, APathScopeStaysInsideTheUsersGrants) {
    support::TempDir dir("morvex-scope");
    auto base = fs::canonical(dir.path());
    fs::create_directories(base / "proj" / "src");
    fs::create_directories(base / "outside");
    ASSERT_EQ(query_value(main_pool(),
                          "INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, "
                          "ARRAY[$2::text]) RETURNING 1",
                          user_, (base / "proj").string()),
              "1");
    auto scope = [&](const json& body) { return client().send_json("PATCH", path("paths"), body); };
    auto project = (base / "proj").string();
    auto source = (base / "proj" / "src").string();

    auto set = scope({{"input_folders", {project, source + "/"}},
                      {"scope_to_paths", true},
                      {"primary_folder", "  " + project + "  "}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body, json({{"input_files", json::array()},
                              {"input_folders", {project, source}},
                              {"scope_to_paths", true},
                              {"status", "ok"},
                              {"write_folders", json::array()}})
                            .dump())
        << "paths stored canonical, keys in order";
    EXPECT_EQ(stored("SELECT primary_folder FROM agent_sessions WHERE session_id = $1::uuid"), project);
    EXPECT_EQ(stored("SELECT content FROM agent_steps WHERE session_id = $1::uuid AND step_type = "
                     "'path_scope_update'"),
              "User updated path scope: 0 file(s), 2 folder(s), 0 writable, restricted=true");

    struct Case {
        json body;
        std::string message;
    };
    for (const auto& [body, message] : std::vector<Case>{
             {{{"scope_to_paths", true}},
              "scope_to_paths requires at least one input_files or input_folders entry"},
             {{{"input_folders", {project}}, {"primary_folder", project + "/"}},
              "primary_folder must be one of the conversation's scoped folders"},
             {{{"input_folders", {(base / "outside").string()}}},
              "Path outside allowed roots: " + (base / "outside").string()},
             {{{"input_folders", {project}}, {"write_folders", {project}}},
              "Path outside allowed roots: " + project},
         }) {
        expect_error(scope(body), 400, "BAD_REQUEST", message, body.dump());
    }
    EXPECT_EQ(
        stored("SELECT array_to_string(input_folders, ',') FROM agent_sessions WHERE session_id = $1::uuid"),
        project + "," + source)
        << "refused scopes change nothing";

    // An empty body clears the read lists and keeps the primary folder.
    EXPECT_EQ(scope(json::object()).status, 200);
    EXPECT_EQ(stored("SELECT cardinality(input_folders) || ':' || primary_folder FROM agent_sessions "
                     "WHERE session_id = $1::uuid"),
              "0:" + project);
}

TEST_F(ConversationControls, ASideTaskRunsInItsOwnConversationAndReportsBack) {
    auto spawn = [&](const json& body) {
        return client().send_json("POST", "/api/agent/sessions/spawn-side-task", body);
    };
    expect_error(spawn({{"instruction", " \n"}, {"selection_text", "x"}}), 400, "BAD_REQUEST",
                 "instruction and selection_text are required", "blank instruction");
    EXPECT_EQ(spawn({{"selection_text", "x"}}).status, 422);

    provider_.enqueue(fake::Reply::text("The excerpt says hello."));
    auto started = spawn({{"instruction", "Explain\nthis"},
                          {"selection_text", "line one\r\nline two\n"},
                          {"parent_session_id", conversation_},
                          {"report_back", true}});
    ASSERT_EQ(started.status, 200) << started.body;
    auto child = started.json().value("session_id", "");
    EXPECT_EQ(started.body, json({{"session_id", child}, {"status", "started"}}).dump());
    EXPECT_EQ(
        stored("SELECT concat_ws('|', entry_point, entry_point_id, title, (parent_session_id IS NULL)::text) "
               "FROM agent_sessions WHERE session_id = $1::uuid",
               child),
        "selection_spawn|" + conversation_ + "|Side task: Explain this|true");

    std::string reported;
    for (int attempt = 0; attempt < 200 && reported.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        reported = stored(
            "SELECT content FROM agent_steps WHERE session_id = $1::uuid AND step_type = "
            "'side_task_result'");
    }
    EXPECT_EQ(reported, "The excerpt says hello.");
    ASSERT_TRUE(provider_.wait_for_requests(1));
    auto sent = provider_.requests()[0].body;
    EXPECT_NE(sent.find("> line one\\n> line two"), std::string::npos) << sent;
    EXPECT_NE(sent.find("focused_selection_" + child), std::string::npos);

    // Reporting back goes only to the owner's own conversations.
    auto foreign = foreign_conversation();
    provider_.enqueue(fake::Reply::text("done"));
    auto elsewhere = spawn({{"instruction", "x"},
                            {"selection_text", "y"},
                            {"parent_session_id", foreign},
                            {"report_back", true}});
    ASSERT_EQ(elsewhere.status, 200);
    auto other_child = elsewhere.json().value("session_id", "");
    std::string tokens = "0";
    for (int attempt = 0; attempt < 200 && tokens == "0"; ++attempt) {
        std::this_thread::sleep_for(50ms);
        tokens =
            stored("SELECT total_output_tokens FROM agent_sessions WHERE session_id = $1::uuid", other_child);
    }
    EXPECT_NE(tokens, "0") << "the second side task ran";
    EXPECT_EQ(stored("SELECT count(*) FROM agent_steps WHERE session_id = $1::uuid", foreign), "0");
}

TEST(SideTaskPrompt, QuotesTheExcerptAndFencesTheFullMessage) {
    using routes::agent::build_side_task_prompt;
    const std::string opening =
        "This side task was spawned from a text selection the user highlighted in another conversation. The "
        "highlighted excerpt:\n\n";
    struct Case {
        std::string selection;
        std::optional<std::string> full_message;
        std::string text;
    };
    for (const auto& [selection, full_message, text] : std::vector<Case>{
             {"one line", std::nullopt, opening + "> one line"},
             {"a\r\nb\n", std::nullopt, opening + "> a\n> b"},
             {"a\n\nb", std::nullopt, opening + "> a\n> \n> b"},
             {"a", "", opening + "> a\n\nFor context, the full message the excerpt came from:\n\n```\n\n```"},
             {"a", "x ```y```",
              opening + "> a\n\nFor context, the full message the excerpt came from:\n\n```\nx ```y```\n```"},
             {"", std::nullopt, opening.substr(0, opening.size() - 2)},
         }) {
        auto built = build_side_task_prompt(selection, full_message, std::nullopt);
        EXPECT_EQ(built.text, text) << json(selection).dump();
        EXPECT_EQ(built.metadata["selection"], selection);
    }
    auto source = *Uuid::parse("9b2d1c7e-0000-4000-8000-000000000099");
    EXPECT_EQ(
        build_side_task_prompt("a\r\n", std::nullopt, source).metadata.dump(),
        R"({"full_message":null,"selection":"a\r\n","source_session_id":"9b2d1c7e-0000-4000-8000-000000000099"})");
}

TEST(SideTaskTitle, CutsAtFortyEightCharactersAndFlattensLineFeeds) {
    using routes::agent::side_task_title;
    std::string exact(48, 'x');
    EXPECT_EQ(side_task_title(exact), "Side task: " + exact);
    EXPECT_EQ(side_task_title(exact + "y"), "Side task: " + exact + "…");
    std::string wide;
    for (int index = 0; index < 49; ++index) wide += "é";
    EXPECT_EQ(side_task_title(wide), "Side task: " + wide.substr(0, 96) + "…") << "characters, not bytes";
    EXPECT_EQ(side_task_title("  a\nb\rc \n"), "Side task: a b\rc");
}

TEST_F(ConversationControls, AnotherUsersConversationIsNotFoundOnEveryControlRoute) {
    auto foreign = foreign_conversation();
    auto message =
        query_value(main_pool(),
                    "INSERT INTO agent_messages (session_id, role, content) VALUES ($1::uuid, 'user', "
                    "'[{\"type\":\"text\",\"text\":\"theirs\"}]') RETURNING message_id",
                    foreign);
    auto item = query_value(main_pool(),
                            "INSERT INTO agent_session_checklist_items (session_id, position, text, status) "
                            "VALUES ($1::uuid, 0, 'theirs', 'pending') RETURNING item_id",
                            foreign);
    struct Case {
        const char* method;
        std::string action;
        json body;
    };
    for (const std::string& conversation : {foreign, std::string("9b2d1c7e-0000-4000-8000-000000000099")}) {
        for (const auto& [method, action, body] : std::vector<Case>{
                 {"POST", "stop", nullptr},
                 {"POST", "interject", {{"text", "hi"}}},
                 {"GET", "next-turn-context", nullptr},
                 {"PATCH", "summary", {{"user_summary", "mine"}}},
                 {"POST", "summary/regenerate", nullptr},
                 {"PATCH", "context-config", {{"default_n", 1}}},
                 {"PATCH", "messages/" + message + "/include", {{"included", true}}},
                 {"PATCH", "messages/" + message + "/include", json::object()},
                 {"POST", "checklist", {{"text", "mine"}}},
                 {"PATCH", "checklist/" + item, {{"text", "mine"}}},
                 {"PATCH", "tools", {{"enabled_tools", nullptr}}},
                 {"PATCH", "mcp-servers", {{"active_mcp_servers", json::array()}}},
                 {"PATCH", "paths", json::object()},
             }) {
            auto answer = body.is_null() ? client().request(method, path(action, conversation))
                                         : client().send_json(method, path(action, conversation), body);
            expect_error(answer, 404, "NOT_FOUND", "not found", std::string(method) + " " + action);
        }
    }
    EXPECT_EQ(query_value(main_pool(),
                          "SELECT concat_ws('|', coalesce(user_summary_text, '-'), next_turn_default_n, "
                          "coalesce(array_to_string(enabled_tools, ','), 'NULL'), "
                          "(SELECT text FROM agent_session_checklist_items WHERE session_id = $1::uuid), "
                          "(SELECT count(*) FROM agent_message_overrides WHERE session_id = $1::uuid), "
                          "(SELECT count(*) FROM agent_messages WHERE session_id = $1::uuid)) "
                          "FROM agent_sessions WHERE session_id = $1::uuid",
                          foreign),
              "-|5|NULL|theirs|0|1");
    EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace app_test
