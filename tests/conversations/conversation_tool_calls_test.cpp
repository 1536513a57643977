// Acting on what a conversation recorded, over HTTP: replaying one of its
// tool calls (run again now, with the conversation's own tools, nothing
// recorded) and rejecting a staged entity change from it (the change moves
// to rejected once and the decision joins the step log). Also the
// grounding material of rows a conversation is opened on.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "conversations/grounding.hpp"
#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace agent = orvel_backend::routes::agent;

constexpr std::string_view kNoSuchId = "9b2d1c7e-0000-4000-8000-000000000099";

class ConversationToolCalls : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
        type_ =
            sql("INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Leads') "
                "RETURNING entity_type_id",
                user_);
        conversation_ = conversation_of(user_);
    }

    template <class... Args>
    std::string sql(std::string_view statement, const Args&... args) const {
        return query_value(main_pool(), statement, args...);
    }
    std::string new_user() const {
        return sql("INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }
    std::string conversation_of(const std::string& user) const {
        return sql(
            "INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1::uuid, 'm', '') "
            "RETURNING session_id",
            user);
    }
    // An assistant message holding one tool call.
    void record_call(const std::string& conversation, const std::string& id, const std::string& name,
                     const json& input) const {
        json content = json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}});
        sql("INSERT INTO agent_messages (session_id, role, content) VALUES ($1::uuid, 'assistant', "
            "$2::jsonb)",
            conversation, content.dump());
    }
    support::HttpResponse replay(const std::string& call_id, const json& body = json::object(),
                                 const std::string& conversation = {}) const {
        return client().send_json("POST",
                                  "/api/agent/conversations/" +
                                      (conversation.empty() ? conversation_ : conversation) + "/tool-calls/" +
                                      call_id + "/replay",
                                  body);
    }
    std::string pending_change(const std::string& user, const std::string& status = "pending") const {
        auto type = user == user_
                        ? type_
                        : sql("INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'T') "
                              "RETURNING entity_type_id",
                              user);
        return sql(
            "INSERT INTO pending_entity_changes (user_id, entity_type_id, change_type, proposed_values, "
            "source_type, status) VALUES ($1::uuid, $2::uuid, 'create', '{\"name\": \"x\"}', 'agent', $3) "
            "RETURNING change_id",
            user, type, status);
    }
    support::HttpResponse reject(const std::string& change, const std::string& conversation = {}) const {
        return client().send_json("POST",
                                  "/api/agent/conversations/" +
                                      (conversation.empty() ? conversation_ : conversation) +
                                      "/reject-change",
                                  {{"change_id", change}});
    }
    std::string steps_of(const std::string& conversation) const {
        return sql("SELECT count(*) FROM agent_steps WHERE session_id = $1::uuid", conversation);
    }

    std::string user_;
    std::string type_;
    std::string conversation_;
};

TEST_F(ConversationToolCalls, AReplayRunsTheRecordedCallNowAndRecordsNothing) {
    record_call(conversation_, "call_types", "list_entity_types", json::object());
    auto answer = replay("call_types");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["is_error"], false) << answer.body;
    EXPECT_NE(answer.json()["content"].get<std::string>().find("Leads"), std::string::npos) << answer.body;
    EXPECT_FALSE(answer.json().contains("recovery"));

    // Run against the current state, not the recorded answer.
    sql("INSERT INTO custom_entity_types (user_id, name) VALUES ($1::uuid, 'Accounts')", user_);
    auto later = replay("call_types");
    EXPECT_NE(later.json()["content"].get<std::string>().find("Accounts"), std::string::npos) << later.body;

    EXPECT_EQ(steps_of(conversation_), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM agent_messages WHERE session_id = $1::uuid", conversation_), "1");
}

TEST_F(ConversationToolCalls, AReplayThatCannotRunAnswersTheFailureToTheCaller) {
    record_call(conversation_, "call_gone", "no_such_tool", json::object());
    record_call(conversation_, "call_trimmed", "list_entity_types", {{"_collapsed", true}});
    record_call(conversation_, "call_off", "get_row", {{"row_id", std::string(kNoSuchId)}});
    sql("UPDATE agent_sessions SET enabled_tools = '{list_entity_types}' WHERE session_id = $1::uuid",
        conversation_);
    struct Case {
        const char* call;
        std::string content;
    };
    for (
        const auto& [call, content] : std::vector<Case>{
            {"call_gone", "Unknown tool: 'no_such_tool'"},
            {"call_trimmed",
             "`list_entity_types` was called with an elided history placeholder, not real arguments. A "
             "`{\"_collapsed\": true, ...}` object only marks where an earlier call's input was trimmed from "
             "context to save space — it is NOT a usable input. Re-issue `list_entity_types` with the actual "
             "arguments."},
            // Switched off for this conversation: a replay does not reach it.
            {"call_off", "Unknown tool: 'get_row'"}}) {
        auto answer = replay(call);
        ASSERT_EQ(answer.status, 200) << call << ": " << answer.body;
        EXPECT_EQ(answer.json()["is_error"], true) << call;
        EXPECT_EQ(answer.json()["content"], content) << call;
    }
}

TEST_F(ConversationToolCalls, AReplayOfAnUnknownCallOrAnotherUsersConversationIsNotFound) {
    auto stranger = new_user();
    auto foreign = conversation_of(stranger);
    record_call(foreign, "call_types", "list_entity_types", json::object());
    record_call(conversation_, "call_types", "list_entity_types", json::object());
    expect_error(replay("call_types", json::object(), foreign), 404, "NOT_FOUND", "not found", "foreign");
    expect_error(replay("call_types", json::object(), std::string(kNoSuchId)), 404, "NOT_FOUND", "not found",
                 "missing conversation");
    expect_error(replay("call_other"), 404, "NOT_FOUND", "not found", "unknown call");
    // A root the user never granted is refused, not widened into.
    support::TempDir dir("morvex-replay");
    auto base = std::filesystem::canonical(dir.path());
    std::filesystem::create_directories(base / "granted");
    std::filesystem::create_directories(base / "outside");
    sql("INSERT INTO user_agent_defaults (user_id, default_fs_roots) VALUES ($1::uuid, ARRAY[$2::text])",
        user_, (base / "granted").string());
    expect_error(
        replay("call_types", {{"fs_roots", json::array({(base / "outside").string()})}}), 400, "BAD_REQUEST",
        "Root outside the folders granted in Settings: " + (base / "outside").string(), "ungranted root");
    EXPECT_EQ(replay("call_types", {{"fs_roots", json::array({(base / "granted").string()})}}).status, 200);
}

TEST_F(ConversationToolCalls, RejectingMovesAPendingChangeOnceAndRecordsTheDecision) {
    auto change = pending_change(user_);
    auto upper = change;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    auto answer = reject(upper);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "{\"change_id\":\"" + change + "\",\"status\":\"rejected\"}");
    EXPECT_EQ(sql("SELECT status || '|' || reviewed_by || '|' || (reviewed_at IS NOT NULL) FROM "
                  "pending_entity_changes WHERE change_id = $1::uuid",
                  change),
              "rejected|" + user_ + "|true");
    EXPECT_EQ(sql("SELECT step_type || '|' || content || '|' || (tool_input ->> 'action') || '|' || "
                  "(tool_input ->> 'change_id') || '|' || array_to_string(pending_change_ids, ',') || '|' || "
                  "(tool_name IS NULL) FROM agent_steps WHERE session_id = $1::uuid",
                  conversation_),
              "user_approval|User rejected pending change|reject|" + change + "|" + change + "|true");

    expect_error(reject(change), 404, "NOT_FOUND", "not found", "second rejection");
    EXPECT_EQ(steps_of(conversation_), "1");

    auto approved = pending_change(user_, "approved");
    expect_error(reject(approved), 404, "NOT_FOUND", "not found", "already approved");
    EXPECT_EQ(sql("SELECT status FROM pending_entity_changes WHERE change_id = $1::uuid", approved),
              "approved");
}

TEST_F(ConversationToolCalls, RejectingThroughAForeignConversationOrAForeignChangeChangesNothing) {
    auto stranger = new_user();
    auto mine = pending_change(user_);
    expect_error(reject(mine, conversation_of(stranger)), 404, "NOT_FOUND", "not found",
                 "foreign conversation");
    expect_error(reject(mine, std::string(kNoSuchId)), 404, "NOT_FOUND", "not found", "missing conversation");
    EXPECT_EQ(sql("SELECT status FROM pending_entity_changes WHERE change_id = $1::uuid", mine), "pending");

    auto theirs = pending_change(stranger);
    expect_error(reject(theirs), 404, "NOT_FOUND", "not found", "foreign change");
    EXPECT_EQ(sql("SELECT status FROM pending_entity_changes WHERE change_id = $1::uuid", theirs), "pending");
    EXPECT_EQ(steps_of(conversation_), "0");

    auto bad = client().send_json("POST", "/api/agent/conversations/" + conversation_ + "/reject-change",
                                  {{"change_id", mine}, {"verification_action", "discard"}});
    EXPECT_EQ(bad.status, 422) << bad.body;
}

TEST_F(ConversationToolCalls, GroundingShowsEachRequestedRowInOrderAndMarksTheUnreadable) {
    auto user = support::uuid(user_);
    auto row =
        sql("INSERT INTO custom_entity_rows (entity_type_id, user_id, data) VALUES ($1::uuid, $2::uuid, "
            "'{\"name\": \"Acme\"}') RETURNING row_id",
            type_, user_);
    auto row_id = support::uuid(row);
    auto missing = support::uuid(kNoSuchId);

    EXPECT_FALSE(agent::build_grounding_prompt(main_pool(), UserId(user), {}));
    EXPECT_FALSE(agent::build_grounding_prompt(main_pool(), UserId(user), {missing}));

    auto single = agent::build_grounding_prompt(main_pool(), UserId(user), {row_id});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->text, "This conversation is grounded on the following row:\n\n### Leads (row `" + row +
                                "`)\n```json\n{\n  \"name\": \"Acme\"\n}\n```");
    EXPECT_EQ(single->tool_input["count"], 1);

    auto mixed = agent::build_grounding_prompt(main_pool(), UserId(user), {missing, row_id, row_id});
    ASSERT_TRUE(mixed);
    auto block = "### Leads (row `" + row + "`)\n```json\n{\n  \"name\": \"Acme\"\n}\n```";
    EXPECT_EQ(mixed->text, "This conversation is grounded on the following 3 rows:\n\nRow `" +
                               std::string(kNoSuchId) + "`: not found or not accessible.\n\n" + block +
                               "\n\n" + block);
    EXPECT_EQ(mixed->tool_input,
              json({{"count", 3},
                    {"row_ids", {kNoSuchId, row, row}},
                    {"rows",
                     {{{"data", nullptr}, {"missing", true}, {"row_id", kNoSuchId}, {"type_name", "Unknown"}},
                      {{"data", {{"name", "Acme"}}}, {"row_id", row}, {"type_name", "Leads"}},
                      {{"data", {{"name", "Acme"}}}, {"row_id", row}, {"type_name", "Leads"}}}}}));

    // Another user's row reads like a missing one.
    auto stranger = support::uuid(new_user());
    EXPECT_FALSE(agent::build_grounding_prompt(main_pool(), UserId(stranger), {row_id}));
}

}  // namespace
}  // namespace app_test
