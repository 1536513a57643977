#include "tools/entities/column_proposal_tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "tools/entities/entity_type_creation_tool.hpp"
#include "tools/entities/relationship_tools.hpp"
#include "tools/entities/scope_extension_tool.hpp"
#include "tools/entity_write_tools_fixture.hpp"

namespace tools_test {
namespace {

using namespace entity_tools;
using Executor = std::function<agent::tool::ToolResult(Json, const agent::tool::ToolContext&)>;

class SchemaTools : public EntityWriteTools {
protected:
    Json stored_fields(const Uuid& type) {
        return Json::parse(
            value("SELECT field_definitions::text FROM custom_entity_types WHERE entity_type_id = $1", type));
    }
    std::string pending_count() { return value("SELECT count(*) FROM pending_entity_changes"); }
};

TEST_F(SchemaTools, RefuseBadProposalsBeforeAnythingIsQueued) {
    auto type = text(tasks_);
    auto other = make_type("People", Json::array({support::field("name", "text")}));
    struct Case {
        const char* label;
        Executor tool;
        Json input;
        std::string expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"blank name", execute_add_column,
              Json{{"entity_type_id", type}, {"name", "  "}, {"field_type", "text"}},
              "Invalid input: missing or empty 'name'"},
             {"numeric name", execute_add_column,
              Json{{"entity_type_id", type}, {"name", 5}, {"field_type", "text"}},
              "Invalid input: missing or empty 'name'"},
             {"no field type", execute_add_column, Json{{"entity_type_id", type}, {"name", "due"}},
              "Invalid input: missing 'field_type'"},
             {"system-filled kind", execute_add_column,
              Json{{"entity_type_id", type}, {"name", "n"}, {"field_type", "auto_increment"}},
              "Invalid input: field_type 'auto_increment' is not allowed. Use one of: text, rich_text, code, "
              "number, "
              "integer, decimal, currency, percentage, boolean, date, datetime, time, duration, select, "
              "multi_select, tags, email, url, phone, color, image_url, file_url, file_reference, json, "
              "rating, "
              "range, geo_point, geo_line, geo_polygon"},
             {"closed select without options", execute_add_column,
              Json{{"entity_type_id", type}, {"name", "phase"}, {"field_type", "select"}, {"options", "a,b"}},
              "Invalid input: field_type 'select' requires a non-empty 'options' array (unless "
              "'allow_new_options' "
              "is true)"},
             {"name differing only in case", execute_add_column,
              Json{{"entity_type_id", type}, {"name", "Title"}, {"field_type", "text"}},
              "Invalid input: Bad request: Field 'Title' already exists on this entity type (collides with "
              "'title')."},
             {"identical rename", execute_rename_column,
              Json{{"entity_type_id", type}, {"old_name", "a "}, {"new_name", "a"}},
              "Invalid input: old_name and new_name are identical — nothing to do"},
             {"rename without new name", execute_rename_column,
              Json{{"entity_type_id", type}, {"old_name", "title"}},
              "Invalid input: missing or empty 'new_name'"},
             {"self reference", execute_add_reference_column,
              Json{{"entity_type_id", type},
                   {"target_entity_type_id", type},
                   {"name", "parent"},
                   {"cardinality", "one_to_many"}},
              "Invalid input: entity_type_id and target_entity_type_id must differ (self-references are not "
              "supported by this tool)"},
             {"cardinality in capitals", execute_add_reference_column,
              Json{{"entity_type_id", type},
                   {"target_entity_type_id", text(other)},
                   {"name", "owner"},
                   {"cardinality", "One_to_many"}},
              "Invalid input: cardinality 'One_to_many' is not allowed. Use one of: one_to_one, one_to_many, "
              "many_to_many"},
             {"unknown target", execute_add_reference_column,
              Json{{"entity_type_id", type},
                   {"target_entity_type_id", "0b5e6d2a-1111-4222-8333-444455556666"},
                   {"name", "owner"},
                   {"cardinality", "one_to_many"}},
              "Invalid input: target entity type 0b5e6d2a-1111-4222-8333-444455556666 not found: Not found: "
              "not found"},
         }) {
        EXPECT_EQ(shown(c.tool(c.input, context(true))), c.expected) << c.label;
    }
    EXPECT_EQ(pending_count(), "0");
}

TEST_F(SchemaTools, AddColumnQueuesTheFieldOrAppliesItAtOnce) {
    auto staged = execute_add_column(Json{{"entity_type_id", text(tasks_)},
                                          {"name", " Due "},
                                          {"field_type", "select"},
                                          {"options", {"a", 1, nullptr, "b"}},
                                          {"required", "true"},
                                          {"validation", {{"min", "low"}}}},
                                     context(true));
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_TRUE(staged->awaits_approval);
    auto answer = Json::parse(staged->text);
    const Json field = {
        {"field_type", "select"}, {"name", "Due"}, {"options", {"a", "b"}}, {"required", false}};
    EXPECT_EQ(answer.at("field"), field);
    EXPECT_EQ(answer.at("status"), "pending_approval");
    EXPECT_EQ(
        Json::parse(value("SELECT proposed_values::text FROM pending_entity_changes WHERE change_type = "
                          "'add_column' AND source_type = 'agent'")),
        field);
    EXPECT_EQ(stored_fields(tasks_).size(), 4u) << "the type waits for approval";

    auto applied = execute_add_column(
        Json{{"entity_type_id", text(tasks_)}, {"name", "done_on"}, {"field_type", "date"}}, context(false));
    ASSERT_TRUE(applied) << applied.error().display();
    answer = Json::parse(applied->text);
    EXPECT_EQ(answer.at("status"), "applied");
    EXPECT_FALSE(answer.contains("pending_change_id"));
    EXPECT_EQ(stored_fields(tasks_).back().at("name"), "done_on");
}

TEST_F(SchemaTools, ScopeRefusalTellsTheModelHowToAskForAccess) {
    auto notes = make_type("Notes", Json::array({support::field("body", "text")}));
    auto session = make_session({tasks_}, {notes});
    auto result =
        execute_add_column(Json{{"entity_type_id", text(tasks_)}, {"name", "x"}, {"field_type", "text"}},
                           context(true, session));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, agent::tool::ToolOutput::Kind::Error);
    EXPECT_EQ(result->text,
              "Invalid input: Entity type " + text(tasks_) +
                  " is not a designated write target. Writable entity types: [" + text(notes) +
                  "]. If you need to add a column to this entity type, call `request_scope_extension` "
                  "with entity_type_ids=[\"" +
                  text(tasks_) + "\"] and a clear reason, then retry this call after the user approves.");

    auto target =
        execute_add_reference_column(Json{{"entity_type_id", text(notes)},
                                          {"target_entity_type_id", "0b5e6d2a-1111-4222-8333-444455556666"},
                                          {"name", "task"},
                                          {"cardinality", "one_to_many"}},
                                     context(true, session));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->text,
              "target entity type 0b5e6d2a-1111-4222-8333-444455556666 is out of scope. Call "
              "`request_scope_extension` with entity_type_ids=[\"0b5e6d2a-1111-4222-8333-444455556666\"] and "
              "a clear "
              "reason, then retry.");
    EXPECT_EQ(pending_count(), "0");
}

TEST_F(SchemaTools, RenameColumnQueuesOrRenames) {
    auto staged = execute_rename_column(
        Json{{"entity_type_id", text(tasks_)}, {"old_name", "qty"}, {"new_name", "quantity"}}, context(true));
    ASSERT_TRUE(staged) << staged.error().display();
    auto answer = Json::parse(staged->text);
    EXPECT_EQ(answer.at("change_type"), "rename_column");
    EXPECT_EQ(Json::parse(value("SELECT proposed_values::text FROM pending_entity_changes")),
              (Json{{"new_name", "quantity"}, {"old_name", "qty"}}));

    auto missing = execute_rename_column(
        Json{{"entity_type_id", text(tasks_)}, {"old_name", "nope"}, {"new_name", "other"}}, context(true));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Invalid input: Bad request: "))
        << missing.error().display();

    auto applied = execute_rename_column(
        Json{{"entity_type_id", text(tasks_)}, {"old_name", "qty"}, {"new_name", "quantity"}},
        context(false));
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(Json::parse(applied->text).at("status"), "applied");
    EXPECT_EQ(stored_fields(tasks_).at(1).at("name"), "quantity");
}

TEST_F(SchemaTools, ReferenceColumnAppliedAtOnceShowsUpAsARelationship) {
    auto people = make_type("People", Json::array({support::field("name", "text")}));
    EXPECT_EQ(shown(execute_list_relationships(Json{{"entity_type_id", text(tasks_)}}, context(false))),
              "No relationships found for this entity type.");

    auto staged = execute_add_reference_column(Json{{"entity_type_id", text(tasks_)},
                                                    {"target_entity_type_id", text(people)},
                                                    {"name", "owner"},
                                                    {"cardinality", "many_to_many"},
                                                    {"display_field", "no such field"}},
                                               context(true));
    ASSERT_TRUE(staged) << staged.error().display();
    auto proposed = Json::parse(staged->text).at("field");
    EXPECT_EQ(proposed, (Json{{"field_type", "text"},
                              {"name", "owner"},
                              {"reference_cardinality", "many_to_many"},
                              {"reference_display_field", "no such field"},
                              {"reference_entity_type_id", text(people)},
                              {"required", false}}));
    EXPECT_EQ(Json::parse(staged->text).at("target_entity_type_id"), text(people));

    auto applied = execute_add_reference_column(Json{{"entity_type_id", text(tasks_)},
                                                     {"target_entity_type_id", text(people)},
                                                     {"name", "owner"},
                                                     {"cardinality", "many_to_many"}},
                                                context(false));
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_FALSE(Json::parse(applied->text).contains("target_entity_type_id"));

    auto listed = execute_list_relationships(Json{{"entity_type_id", text(people)}}, context(false));
    ASSERT_TRUE(listed) << listed.error().display();
    auto relationships = Json::parse(listed->text);
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_EQ(relationships[0].at("direction"), "incoming");
    EXPECT_EQ(relationships[0].at("name"), "owner");
    EXPECT_EQ(listed->text, relationships.dump(2)) << "pretty-printed with sorted keys";

    auto linked = execute_get_linked_rows(Json{{"relationship_id", relationships[0].at("relationship_id")},
                                               {"source_row_id", text(Uuid::new_v4())}},
                                          context(false));
    ASSERT_TRUE(linked) << linked.error().display();
    EXPECT_EQ(linked->text, "{\n  \"count\": 0,\n  \"linked_rows\": []\n}");
    // A placeholder id is refused before the source row is looked at.
    EXPECT_TRUE(
        shown(execute_get_linked_rows(Json{{"relationship_id", "TBD"}, {"source_row_id", 5}}, context(false)))
            .starts_with("Invalid input: 'relationship_id' was given the placeholder \"TBD\""));
}

TEST_F(SchemaTools, CreateEntityTypeAppliesOnlyWithoutApproval) {
    const Json input = {{"name", " Meetings "},
                        {"description", 42},
                        {"columns",
                         {{{"name", "topic"}, {"field_type", "text"}, {"required", "yes"}},
                          {{"name", "kind"}, {"field_type", "select"}, {"allow_new_options", true}}}}};
    auto applied = execute_create_entity_type(input, context(false));
    ASSERT_TRUE(applied) << applied.error().display();
    auto answer = Json::parse(applied->text);
    EXPECT_EQ(answer.at("name"), "Meetings");
    EXPECT_EQ(answer.at("status"), "applied");
    EXPECT_EQ(answer.at("fields").size(), 2u);
    EXPECT_EQ(answer.at("fields")[0].at("required"), false);

    auto refused = execute_create_entity_type(input, context(true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(value("SELECT count(*) FROM custom_entity_types WHERE name = 'Meetings'"), "1");

    struct Case {
        Json columns;
        std::string expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {Json::object(), "Invalid input: 'columns' must be a non-empty array"},
             {Json::array(), "Invalid input: 'columns' must contain at least one field definition"},
             {Json::array({"topic"}), "Invalid input: each column needs a non-empty 'name'"},
             {Json::array({{{"name", "x"}}}), "Invalid input: column 'x' is missing 'field_type'"},
             {Json::array({{{"name", "x"}, {"field_type", "select"}, {"options", {1, 2}}}}),
              "Invalid input: column 'x' has field_type 'select' but no non-empty 'options' (unless "
              "'allow_new_options' is true)"},
         }) {
        EXPECT_EQ(
            shown(execute_create_entity_type(Json{{"name", "T"}, {"columns", c.columns}}, context(false))),
            c.expected)
            << c.columns.dump();
    }
}

TEST_F(SchemaTools, ScopeExtensionChecksTheRequestAndKnowsWhatIsGranted) {
    auto notes = make_type("Notes", Json::array({support::field("body", "text")}));
    auto session = make_session({tasks_}, {notes});
    auto ask = [&](Json input) {
        return shown(execute_request_scope_extension(std::move(input), context(true, session)));
    };
    struct Case {
        Json input;
        std::string expected;
    };
    for (const auto& c : std::initializer_list<Case>{
             {Json{{"entity_type_ids", text(tasks_)}, {"reason", "r"}},
              "Invalid input: 'entity_type_ids' must be an array"},
             {Json{{"entity_type_ids", {5}}, {"reason", "r"}},
              "Invalid input: 'entity_type_ids' entries must be UUID strings"},
             {Json{{"entity_type_ids", Json::array()}, {"reason", "r"}},
              "Invalid input: 'entity_type_ids' must contain at least one UUID"},
             {Json{{"entity_type_ids", {text(tasks_)}}, {"reason", "   "}},
              "Invalid input: missing 'reason' — explain why scope needs to be extended"},
             {Json{{"entity_type_ids", {text(tasks_)}}, {"reason", "r"}, {"mode", "READ"}},
              "Invalid input: 'mode' must be one of read|write|read_write, got 'READ'"},
             {Json{{"entity_type_ids", {text(tasks_)}}, {"reason", "r"}, {"mode", "read"}},
              "{\"message\":\"All requested entity types are already in scope with the requested capability. "
              "Retry the "
              "original tool call.\",\"status\":\"noop\"}"},
         }) {
        EXPECT_EQ(ask(c.input), c.expected) << c.input.dump();
    }
    EXPECT_TRUE(ask(Json{{"entity_type_ids", {text(tasks_)}}, {"reason", "r"}, {"mode", 5}})
                    .starts_with("Internal error: "))
        << "read_write lacks the write grant, so the request must be queued";
    EXPECT_EQ(
        shown(execute_request_scope_extension(Json::object(), context(true))),
        "Internal error: request_scope_extension requires an agent session but ctx.session_id is None (tool "
        "invoked outside a conversation?)");
}

}  // namespace
}  // namespace tools_test
