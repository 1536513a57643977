// Extracting a workflow from a conversation's recorded steps: which steps
// survive, how they are numbered, and which recorded values become
// placeholders of the run's input row.

#include "conversations/workflow_extraction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace orvel_backend;
using namespace orvel_backend::routes::agent;
using nlohmann::json;

const Uuid kRow = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const Uuid kType = *Uuid::parse("9b2d1c7e-0000-4000-8000-000000000001");

models::AgentStep step(std::string type, std::optional<std::string> tool = std::nullopt,
                       std::optional<json> input = std::nullopt,
                       std::optional<std::string> content = std::nullopt,
                       std::optional<json> pinned = std::nullopt) {
    models::AgentStep out{};
    out.step_type = std::move(type);
    out.tool_name = std::move(tool);
    out.tool_input = std::move(input);
    out.content = std::move(content);
    out.pinned_references = std::move(pinned);
    return out;
}

TEST(WorkflowExtraction, ToolCallsAndPromptsAreNumberedWithoutGaps) {
    auto steps = extract_workflow_steps(
        {step("assistant_message", std::nullopt, std::nullopt, "thinking aloud"),
         step("user_message", std::nullopt, std::nullopt, "Summarise it",
              json{{"directory_paths", {"/p//", "", 3}}, {"file_paths", {"/p/a.md"}}}),
         step("tool_call", "list_entity_types", json::object()),
         step("tool_call", "read_tool_result", json{{"handle", "h"}}),
         step("tool_result", "list_entity_types"), step("tool_call", "query_rows", json("a string input")),
         step("user_message", std::nullopt, std::nullopt, ""),
         step("user_message", std::nullopt, std::nullopt, std::nullopt, json{{"file_paths", {"/q.md"}}})},
        std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0], (ExtractedWorkflowStep{.step_order = 1,
                                               .step_type = "user_prompt",
                                               .content = "Summarise it\n\n@file/p/ @file/p/a.md"}));
    EXPECT_EQ(steps[1], (ExtractedWorkflowStep{.step_order = 2,
                                               .step_type = "tool_call",
                                               .tool_name = "list_entity_types",
                                               .tool_input = json::object()}));
    EXPECT_EQ(steps[2].step_order, 3) << "read_tool_result leaves no gap";
    EXPECT_FALSE(steps[2].tool_input) << "an input that is no object is not carried";
    EXPECT_EQ(steps[3].content, "@file/q.md");
}

TEST(WorkflowExtraction, RecordedValuesOfTheRowBecomePlaceholders) {
    json row_data = {{"title", "Quarterly report"},
                     {"name", "Quarterly report"},
                     {"code", "ABCDEFG"},
                     {"self", kRow.to_string()}};
    json input = {{"row", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
                  {"type", "{" + kType.to_string() + "}"},
                  {"heading", "Quarterly report"},
                  {"short", "ABCDEFG"},
                  {"path", "/home/user/report.md"},
                  {"home", "~/notes.txt"},
                  {"root", "/"},
                  {"double", "//server/share"},
                  {"url", "file:///etc/passwd"},
                  {"drive", "C:\\report.md"},
                  {"placeholder", "${input_row.id}"},
                  {"nested", {{"row", kRow.to_string()}}},
                  {"data", {{"title", "x"}}}};
    auto steps = extract_workflow_steps({step("tool_call", "update_row", input)}, kRow, kType, row_data);
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_TRUE(steps[0].tool_input);
    const auto& out = *steps[0].tool_input;
    struct Case {
        const char* member;
        json expected;
    };
    for (const auto& [member, expected] :
         std::vector<Case>{{"row", "${input_row.id}"},
                           {"type", "${input_row.entity_type_id}"},
                           {"heading", "${input_row.title}"},  // the longer of two names holding the value
                           {"short", "ABCDEFG"},               // 7 bytes: too short to stand for the row
                           {"path", "${input_row.from_context}"},
                           {"home", "${input_row.from_context}"},
                           {"root", "/"},
                           {"double", "//server/share"},
                           {"url", "file:///etc/passwd"},
                           {"drive", "C:\\report.md"},
                           {"placeholder", "${input_row.id}"},
                           {"nested", {{"row", kRow.to_string()}}},  // nested values are left alone
                           {"data", json::object()}}) {
        EXPECT_EQ(out[member], expected) << member;
    }

    auto tie = extract_workflow_steps({step("tool_call", "t", json{{"v", "same value"}})}, std::nullopt,
                                      std::nullopt, json{{"bb", "same value"}, {"aa", "same value"}});
    EXPECT_EQ((*tie[0].tool_input)["v"], "${input_row.aa}") << "equal lengths: the first name in order";
}

}  // namespace
