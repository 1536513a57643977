// Approving queued changes over HTTP: a change is applied once, whoever
// approves it at the same moment; a proposal whose row moved on is refused;
// schema changes reach the type; and failures leave the change pending.

#include <barrier>
#include <thread>

#include "review_fixture.hpp"

namespace review_test {
namespace {

constexpr std::string_view kStale =
    "The row was changed after this change was proposed. Reject this change and propose it again against the "
    "row's current values.";

using ReviewApproval = ReviewTest;

TEST_F(ReviewApproval, QueuedCreationIsAppliedOnceWithAgentAuditEntries) {
    auto type = native_type();
    start();
    changes::QueueChangeRequest request{UserId(user()), EntityTypeId(uuid(type))};
    request.change_type = "create";
    request.proposed_values = json{{"title", "Write"}, {"count", 2}};
    request.field_confidence = json{{"title", 0.5}, {"count", "high"}};
    request.source_type = "agent";
    request.source_id = Uuid::new_v4();
    auto queued = changes::queue_change(main_pool(), request);
    ASSERT_TRUE(queued) << queued.error().fmt();
    EXPECT_TRUE(rows_of(type).empty());

    auto approved = client().request("POST", at(*queued, "/approve"));
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_EQ(keys_in_order(approved.body), change_keys_then({"conflicts"}));
    auto body = approved.json();
    EXPECT_EQ(body["status"], "approved");
    EXPECT_EQ(body["reviewed_by"], std::string(kDefaultUser));
    EXPECT_TRUE(body["reviewed_at"].is_string());
    EXPECT_EQ(body["conflicts"], json::array());

    auto rows = rows_of(type);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["data"], json({{"title", "Write"}, {"count", 2}}));
    EXPECT_EQ(rows[0]["source"], "agent:" + request.source_id->to_string());
    auto metadata = rows[0]["field_metadata"];
    EXPECT_EQ(metadata["title"]["source"], "agent");
    EXPECT_EQ(metadata["title"]["confidence"], 0.5);
    EXPECT_FALSE(metadata["count"].contains("confidence")) << "a text confidence is no confidence";
    EXPECT_EQ(metadata["count"]["updated_by"], std::string(kDefaultUser));

    expect_error(client().request("POST", at(*queued, "/approve")), 404, "NOT_FOUND", "not found",
                 "second approval");
    EXPECT_EQ(rows_of(type).size(), 1u);
}

TEST_F(ReviewApproval, OfConcurrentApprovalsExactlyOneAppliesTheChange) {
    auto type = native_type();
    start();
    auto queued = queue(type, "create", json{{"title", "Once"}});
    constexpr int kApprovers = 4;
    std::barrier start_together(kApprovers);
    std::vector<int> statuses(kApprovers);
    std::vector<std::thread> approvers;
    for (int index = 0; index < kApprovers; ++index)
        approvers.emplace_back([&, index] {
            auto http = client();
            start_together.arrive_and_wait();
            statuses[index] = http.request("POST", at(queued, "/approve")).status;
        });
    for (auto& approver : approvers) approver.join();

    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 404), kApprovers - 1);
    EXPECT_EQ(rows_of(type).size(), 1u);
}

TEST_F(ReviewApproval, ProposalAgainstAnOlderVersionOfItsRowIsRefused) {
    auto type = native_type();
    start();
    for (const auto& [change_type, values] : std::vector<std::pair<std::string, std::optional<json>>>{
             {"update", json{{"count", 5}}}, {"delete", {}}}) {
        SCOPED_TRACE(change_type);
        auto row = create_row(type, {{"title", "Base"}, {"count", 1}});
        const std::string id = row["row_id"];
        auto queued = queue(type, change_type, values, id);
        auto edited =
            client().send_json("PATCH", "/api/orchestration/rows/" + id, {{"data", {{"count", 9}}}});
        ASSERT_EQ(edited.status, 200) << edited.body;

        expect_error(client().request("POST", at(queued, "/approve")), 409, "CONFLICT", kStale,
                     "stale approval");
        EXPECT_EQ(read_row(id)["data"], json({{"title", "Base"}, {"count", 9}}));
        EXPECT_EQ(status_of(queued), "pending") << "a refused approval goes back to the queue";
    }
}

TEST_F(ReviewApproval, UpdateReportsDifferingFieldsAndClearsTheMarkOnlyWhenAsked) {
    auto type = legacy_type(json::parse(R"([{"name": "status", "field_type": "text", "required": false},
                                            {"name": "priority", "field_type": "number", "required": false}])"));
    start();
    for (auto [action, is_mark_kept] :
         std::vector<std::pair<std::string, bool>>{{"keep", true}, {"clear", false}}) {
        SCOPED_TRACE(action);
        auto row = create_row(type, json::parse(R"({"status": "open", "priority": 2.0, "note": "x"})"));
        const std::string id = row["row_id"];
        query_value(main_pool(), "INSERT INTO entity_row_verifications (row_id, user_id) VALUES ($1, $2)",
                    uuid(id), user());
        auto queued =
            queue(type, "update", json::parse(R"({"status": "done", "priority": 2, "extra": true})"), id);

        auto approved = client().send_json("POST", at(queued, "/approve"), {{"verification_action", action}});
        ASSERT_EQ(approved.status, 200) << approved.body;
        EXPECT_EQ(approved.json()["conflicts"], json::parse(R"([
            {"field_name": "extra", "value_at_proposal": true, "value_now": null},
            {"field_name": "priority", "value_at_proposal": 2, "value_now": 2.0},
            {"field_name": "status", "value_at_proposal": "done", "value_now": "open"}])"));
        EXPECT_EQ(read_row(id)["data"],
                  json::parse(R"({"status": "done", "priority": 2, "note": "x", "extra": true})"));
        EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM entity_row_verifications WHERE row_id = $1",
                              uuid(id)),
                  is_mark_kept ? "1" : "0");
    }
}

TEST_F(ReviewApproval, SchemaChangesReachTheTypeAndBadOnesStayPending) {
    auto type = native_type();
    start();
    auto type_fields = [&] {
        auto stored = services::entity_type_service::get_entity_type(main_pool(), UserId(user()),
                                                                     EntityTypeId(uuid(type)));
        std::vector<std::string> names;
        if (!stored) return names;
        for (const auto& field : stored->field_definitions) names.push_back(field["name"]);
        return names;
    };
    auto added =
        queue(type, "add_column", json{{"name", "due"}, {"field_type", "date"}, {"required", false}});
    ASSERT_EQ(client().request("POST", at(added, "/approve")).status, 200);
    EXPECT_EQ(type_fields(), (std::vector<std::string>{"title", "count", "score", "due"}));

    auto renamed = queue(type, "rename_column", json{{"old_name", "due"}, {"new_name", "deadline"}});
    auto approved = client().request("POST", at(renamed, "/approve"));
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_EQ(approved.json()["conflicts"], json::array());
    EXPECT_EQ(type_fields(), (std::vector<std::string>{"title", "count", "score", "deadline"}));

    struct Case {
        std::string change_type;
        json values;
        std::string message;
    };
    for (const auto& bad : std::vector<Case>{
             {"rename_column", json{{"old_name", 3}, {"new_name", "x"}},
              "rename_column proposed_values missing 'old_name'"},
             {"rename_column", json{{"old_name", "title"}},
              "rename_column proposed_values missing 'new_name'"},
             {"rename_column", json{{"old_name", "gone"}, {"new_name", "x"}},
              "field 'gone' not found on this entity type"},
             {"add_column", json{{"name", "TITLE"}, {"field_type", "text"}, {"required", false}},
              "Field 'TITLE' already exists on this entity type (collides with 'title')."}}) {
        SCOPED_TRACE(bad.values.dump());
        auto queued = queue(type, bad.change_type, bad.values);
        expect_error(client().request("POST", at(queued, "/approve")), 400, "BAD_REQUEST", bad.message,
                     "approve");
        EXPECT_EQ(status_of(queued), "pending");
    }
    EXPECT_EQ(type_fields(), (std::vector<std::string>{"title", "count", "score", "deadline"}));
}

TEST_F(ReviewApproval, BodyOfTheApprovalIsOptionalButMustReadWhenGiven) {
    auto type = native_type();
    start();
    auto queued = queue(type, "create", json{{"title", "Body"}});
    auto wrong_case = client().send_json("POST", at(queued, "/approve"), {{"verification_action", "Clear"}});
    EXPECT_EQ(wrong_case.status, 422) << wrong_case.body;
    auto plain = client().request("POST", at(queued, "/approve"), "keep", {{"Content-Type", "text/plain"}});
    EXPECT_EQ(plain.status, 415) << plain.body;
    EXPECT_EQ(status_of(queued), "pending");
    EXPECT_EQ(client().send_json("POST", at(queued, "/approve"), json::object()).status, 200);
}

TEST_F(ReviewApproval, ConversationApprovalRecordsAStepOrLeavesTheAgentANote) {
    auto type = native_type();
    auto session = services::agent_session_service::create_session(main_pool(), {.user_id = user()});
    ASSERT_TRUE(session) << session.error().fmt();
    const std::string path =
        "/api/agent/conversations/" + session->session_id.to_string() + "/approve-change";
    start();

    auto good = queue(type, "create", json{{"title", "From chat"}});
    auto approved = client().send_json("POST", path, {{"change_id", good.change_id.to_string()}});
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_EQ(approved.body,
              R"({"change_id":")" + good.change_id.to_string() + R"(","conflicts":0,"status":"approved"})");
    auto steps = services::agent_session_service::list_steps(main_pool(), session->session_id);
    ASSERT_TRUE(steps && steps->size() == 1u);
    EXPECT_EQ((*steps)[0].step_type, "user_approval");
    EXPECT_EQ((*steps)[0].content, "User approved pending change");

    auto bad = queue(type, "rename_column", json{{"old_name", "title"}});
    expect_error(client().send_json("POST", path, {{"change_id", bad.change_id.to_string()}}), 400,
                 "BAD_REQUEST", "rename_column proposed_values missing 'new_name'", "failed approval");
    auto messages = services::agent_session_service::load_messages(main_pool(), session->session_id);
    ASSERT_TRUE(messages && messages->size() == 1u);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ(
        (*messages)[0].content[0]["text"],
        "[approval failed] Your proposed `rename_column` change (pending_change_id `" +
            bad.change_id.to_string() +
            "`) on `Task` could not be applied. Reason: Bad request: rename_column proposed_values missing "
            "'new_name'. Please adjust your payload and retry.");

    auto stranger = uuid(query_value(main_pool(),
                                     "INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                     "RETURNING user_id"));
    auto foreign = services::agent_session_service::create_session(main_pool(), {.user_id = stranger});
    ASSERT_TRUE(foreign);
    auto other = queue(type, "create", json{{"title", "Elsewhere"}});
    expect_error(
        client().send_json("POST",
                           "/api/agent/conversations/" + foreign->session_id.to_string() + "/approve-change",
                           {{"change_id", other.change_id.to_string()}}),
        404, "NOT_FOUND", "not found", "another user's conversation");
    EXPECT_EQ(status_of(other), "pending");
}

}  // namespace
}  // namespace review_test
