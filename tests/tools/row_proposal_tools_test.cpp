#include "tools/entities/row_proposal_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "agent/builtin_tools.hpp"
#include "entities/entity_row_service.hpp"
#include "review/pending_entity_changes.hpp"
#include "tools/entities/provide.hpp"
#include "tools/entity_write_tools_fixture.hpp"

namespace tools_test {
namespace {

using entity_tools::execute_create_row;
using entity_tools::execute_update_row;
using Executor = std::function<agent::tool::ToolResult(Json, const agent::tool::ToolContext&)>;
namespace pending = services::pending_change_service;

class RowProposalTools : public EntityWriteTools {
protected:
    Uuid stored_row(const Json& data) {
        auto row = services::entity_row_service::create_row(
            pool(), UserId(user_), EntityTypeId(tasks_), models::CreateEntityRowRequest{data, std::nullopt},
            "user");
        EXPECT_TRUE(row) << row.error().fmt();
        return row ? row->row_id : Uuid();
    }
    Json row_data(const Uuid& row) {
        auto stored = services::entity_row_service::get_row(pool(), UserId(user_), RowId(row));
        EXPECT_TRUE(stored) << stored.error().fmt();
        return stored ? stored->data : Json();
    }
};

TEST_F(RowProposalTools, RefusesBadInputWithTheTextTheModelReads) {
    auto type = text(tasks_);
    auto row = text(stored_row({{"title", "first"}}));
    struct Case {
        const char* label;
        Executor tool;
        Json input;
        std::string expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"no entity type", execute_create_row, Json{{"data", Json::object()}},
              "Invalid input: missing or invalid 'entity_type_id' (expected UUID string)"},
             {"entity type of the wrong kind", execute_create_row,
              Json{{"entity_type_id", 7}, {"data", Json::object()}},
              "Invalid input: missing or invalid 'entity_type_id' (expected UUID string)"},
             {"unknown entity type", execute_create_row,
              Json{{"entity_type_id", "0b5e6d2a-1111-4222-8333-444455556666"}, {"data", Json::object()}},
              "Invalid input: Entity type 0b5e6d2a-1111-4222-8333-444455556666 does not exist or is not "
              "accessible. "
              "Call `list_entity_types` to see real UUIDs and retry with one of those."},
             {"no data", execute_create_row, Json{{"entity_type_id", type}},
              "Invalid input: missing 'data' object"},
             {"data as text", execute_create_row, Json{{"entity_type_id", type}, {"data", "title=x"}},
              "Invalid input: Data must be a JSON object"},
             {"data as array", execute_update_row,
              Json{{"entity_type_id", type}, {"row_id", row}, {"data", {1}}},
              "Invalid input: Data must be a JSON object"},
             {"wrong value kinds", execute_create_row,
              Json{{"entity_type_id", type}, {"data", {{"title", "x"}, {"qty", "many"}, {"status", "Done"}}}},
              "Invalid input: Data validation failed:\n'qty': expected integer, got string 'many'\n'status': "
              "'Done' "
              "is not a valid option. Allowed: [draft, review, done]"},
             {"required field missing", execute_create_row,
              Json{{"entity_type_id", type}, {"data", {{"qty", 1}}}},
              "Invalid input: Bad request: Missing required field(s): title"},
             {"no row id", execute_update_row, Json{{"entity_type_id", type}, {"data", {{"qty", 1}}}},
              "Invalid input: missing or invalid 'row_id' (expected UUID string)"},
         }) {
        for (bool approval : {true, false})
            EXPECT_EQ(shown(c.tool(c.input, context(approval))), c.expected)
                << c.label << ", approval " << approval;
    }
    EXPECT_EQ(value("SELECT count(*) FROM pending_entity_changes"), "0");
}

TEST_F(RowProposalTools, QueuesTheCoercedRowForReviewWhenApprovalIsRequired) {
    auto session = make_session({}, {});
    auto result = execute_create_row(Json{{"entity_type_id", text(tasks_)},
                                          {"data", {{"title", "Ship it"}, {"qty", "3"}, {"labels", "a, b"}}},
                                          {"field_confidence", "not an object"}},
                                     context(true, session));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(result->awaits_approval);

    auto changes = pending::list_changes(pool(), UserId(user_), {});
    ASSERT_TRUE(changes) << changes.error().fmt();
    ASSERT_EQ(changes->size(), 1u);
    const auto& change = changes->front().change;
    EXPECT_EQ(change.status, "pending");
    EXPECT_EQ(change.change_type, "create");
    EXPECT_EQ(change.source_type, "agent");
    EXPECT_EQ(change.source_id, session);
    EXPECT_EQ(change.triggering_tool_call_id, "toolu_01");
    EXPECT_EQ(change.field_confidence, Json("not an object"));
    EXPECT_EQ(change.proposed_values->at("qty"), Json(3));
    EXPECT_EQ(change.proposed_values->at("labels"), Json::array({"a", "b"}));

    EXPECT_EQ(result->text, "{\"change_type\":\"create\",\"entity_type_id\":\"" + text(tasks_) +
                                "\",\"entity_type_name\":\"Tasks\",\"message\":\"Row creation proposed in "
                                "\\\"Tasks\\\". Awaiting user approval.\",\"pending_change_id\":\"" +
                                text(change.change_id) + "\",\"status\":\"pending_approval\"}");
    auto rows = services::entity_row_service::list_rows(pool(), UserId(user_), EntityTypeId(tasks_));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->empty()) << "nothing is written before approval";
}

TEST_F(RowProposalTools, WritesAtOnceWhenApprovalIsNotRequired) {
    auto created = execute_create_row(
        Json{{"entity_type_id", text(tasks_)}, {"data", {{"title", "t"}, {"qty", 2.0}}}}, context(false));
    ASSERT_TRUE(created) << created.error().display();
    EXPECT_FALSE(created->awaits_approval);
    auto answer = Json::parse(created->text);
    auto row = Uuid::parse(answer.at("row_id").get<std::string>()).value();
    EXPECT_EQ(created->text,
              "{\n  \"message\": \"Row created directly (approval bypassed).\",\n  \"row_id\": \"" +
                  text(row) + "\"\n}");
    EXPECT_EQ(row_data(row).at("qty"), Json(2));

    auto updated = execute_update_row(
        Json{{"entity_type_id", text(tasks_)}, {"row_id", text(row)}, {"data", {{"status", "review"}}}},
        context(false));
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->text, "Row " + text(row) + " updated directly (approval bypassed).");
    EXPECT_EQ(row_data(row).at("status"), "review");
    EXPECT_EQ(value("SELECT count(*) FROM entity_row_change_history WHERE entity_row_id = $1", row), "2");
    EXPECT_EQ(value("SELECT count(*) FROM pending_entity_changes"), "0");
}

TEST_F(RowProposalTools, StagesAnUpdateOfAnExistingRowOnly) {
    auto row = stored_row({{"title", "first"}});
    auto staged = execute_update_row(
        Json{{"entity_type_id", text(tasks_)}, {"row_id", text(row)}, {"data", {{"qty", "4"}}}},
        context(true));
    ASSERT_TRUE(staged) << staged.error().display();
    auto answer = Json::parse(staged->text);
    EXPECT_EQ(answer.at("row_id"), text(row));
    EXPECT_EQ(answer.at("change_type"), "update");
    EXPECT_EQ(answer.at("message"), "Row update proposed in \"Tasks\". Awaiting user approval.");
    EXPECT_FALSE(answer.contains("warning"));
    EXPECT_EQ(row_data(row).contains("qty"), false) << "the row waits for approval";

    auto missing = execute_update_row(Json{{"entity_type_id", text(tasks_)},
                                           {"row_id", "0b5e6d2a-1111-4222-8333-444455556666"},
                                           {"data", {{"qty", 1}}}},
                                      context(true));
    EXPECT_EQ(shown(missing), "Internal error: Not found: not found");

    // A row of another type cannot be written under a type the session may
    // write or whose guardrail it escapes.
    auto notes = make_type("Notes", Json::array({support::field("body", "text")}));
    auto foreign = execute_update_row(
        Json{{"entity_type_id", text(notes)}, {"row_id", text(row)}, {"data", {{"body", "x"}}}},
        context(false));
    EXPECT_EQ(shown(foreign), "Invalid input: Row " + text(row) + " is not a row of entity type " +
                                  text(notes) +
                                  ". Call `get_row` to see the row's entity_type_id and retry with it.");
    EXPECT_EQ(row_data(row), (Json{{"title", "first"}}));
}

TEST_F(RowProposalTools, WritesOnlyToDesignatedTargetsOfTheSession) {
    auto notes = make_type("Notes", Json::array({support::field("body", "text")}));
    auto input = Json{{"entity_type_id", text(tasks_)}, {"data", {{"title", "x"}}}};

    auto read_only = make_session({tasks_}, {notes});
    EXPECT_EQ(shown(execute_create_row(input, context(false, read_only))),
              "Invalid input: Entity type " + text(tasks_) +
                  " is not a designated write target. Writable entity types: [" + text(notes) + "]");

    auto other_scope = make_session({notes}, {});
    EXPECT_EQ(shown(execute_create_row(input, context(false, other_scope))),
              "Invalid input: Entity type " + text(tasks_) +
                  " is not in the agent's scope. Allowed entity types: [" + text(notes) + "]");

    auto writable = make_session({}, {tasks_});
    EXPECT_TRUE(execute_create_row(input, context(false, writable)));
}

TEST_F(RowProposalTools, GuardrailLimitsTheValuesAnUpdateMayWrite) {
    auto row = stored_row({{"title", "first"}});
    auto guarded = context(false);
    guarded.row_write_constraints = {
        {tasks_, "status", {Json("draft"), Json("review")}},
        {tasks_, "qty", {Json(3)}},
        {tasks_, "title", {Json("never")}},
        {Uuid::parse("0b5e6d2a-1111-4222-8333-444455556666").value(), "status", {}},
    };
    auto update = [&](Json data) {
        return shown(execute_update_row(
            Json{{"entity_type_id", text(tasks_)}, {"row_id", text(row)}, {"data", data}}, guarded));
    };
    // The value is judged after coercion: the text "3" is the integer 3.
    EXPECT_EQ(update({{"status", "draft"}, {"qty", "3"}}),
              "Row " + text(row) + " updated directly (approval bypassed).");
    EXPECT_EQ(update({{"status", "done"}, {"qty", 4}}),
              "Invalid input: Workflow guardrail rejected the update:\n"
              "'status': done is not allowed by the workflow guardrail. Allowed: [\"draft\", \"review\"]\n"
              "'qty': 4 is not allowed by the workflow guardrail. Allowed: [3]");
    EXPECT_EQ(update({{"title", "a title far longer than thirty bytes"}}),
              "Invalid input: Workflow guardrail rejected the update:\n"
              "'title': a title far longer than thirty... is not allowed by the workflow guardrail. Allowed: "
              "[\"never\"]");
    EXPECT_EQ(row_data(row).at("status"), "draft") << "a rejected update leaves the row alone";
    EXPECT_EQ(
        shown(execute_create_row(
            Json{{"entity_type_id", text(tasks_)}, {"data", {{"title", "never"}, {"qty", 4}}}}, guarded)),
        "Invalid input: Workflow guardrail rejected the new row:\n"
        "'qty': 4 is not allowed by the workflow guardrail. Allowed: [3]");
}

// A model-supplied key that names no field is carried as data only: it never
// becomes a column name in the type's own table.
TEST_F(RowProposalTools, UnknownFieldNamesNeverReachTheTableDefinition) {
    const std::string hostile = "x\" text); DROP TABLE custom_entity_types; --";
    auto result = execute_create_row(
        Json{{"entity_type_id", text(tasks_)}, {"data", {{"title", "t"}, {hostile, 1}}}}, context(false));
    ASSERT_TRUE(result) << result.error().display();
    auto row = Uuid::parse(Json::parse(result->text).at("row_id").get<std::string>()).value();
    EXPECT_FALSE(row_data(row).contains(hostile));
    EXPECT_EQ(value("SELECT count(*) FROM custom_entity_types WHERE entity_type_id = $1", tasks_), "1");

    auto staged = execute_update_row(
        Json{{"entity_type_id", text(tasks_)}, {"row_id", text(row)}, {"data", {{hostile, 1}}}},
        context(true));
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(Json::parse(value("SELECT proposed_values::text FROM pending_entity_changes")),
              (Json{{hostile, 1}}));
}

TEST_F(RowProposalTools, IsCallableThroughTheBuiltInCatalogue) {
    entity_tools::provide_executors();
    for (const auto& tool : agent::builtin_tools::base_group()) {
        if (tool->name() != "create_row") continue;
        auto result = tool->execute(
            Json{{"entity_type_id", text(tasks_)}, {"data", {{"title", "via registry"}}}}, context(true));
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_EQ(Json::parse(result->text).at("status"), "pending_approval");
        return;
    }
    FAIL() << "create_row is not in the catalogue";
}

}  // namespace
}  // namespace tools_test
