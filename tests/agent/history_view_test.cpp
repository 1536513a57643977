// The history view: large tool traffic of older iterations is replaced by
// placeholders in what the model is sent; recent, pinned and small traffic
// passes whole.

#include "agent/history_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::history_view;
using llm_core::Message;
using llm_core::Role;
using llm_core::ToolResultBlock;
using llm_core::ToolUseBlock;
using nlohmann::json;

Message call(std::string id, std::string name, json input) {
    return Message{Role::Assistant, {ToolUseBlock{std::move(id), std::move(name), std::move(input)}}};
}

Message result(std::string id, std::string content, std::optional<bool> is_error = std::nullopt) {
    return Message{Role::User,
                   {ToolResultBlock{std::move(id), std::move(content), is_error, json{{"hint", 1}}}}};
}

const ToolResultBlock& result_of(const Message& message) {
    return *message.content.at(0).get_if<ToolResultBlock>();
}

TEST(HistoryViewResults, LargeOlderResultsBecomePlaceholders) {
    struct Case {
        const char* name;
        Message call;
        std::size_t size;
        std::optional<bool> is_error;
        std::unordered_map<std::string, bool> exemptions;
        std::string expected;  // empty: stays whole
    };
    auto generic = [](std::string tool, std::size_t size) {
        return "[Result of `" + tool +
               "` call collapsed to save context. Original size: " + std::to_string(size) +
               " chars. Call the tool again if you need this data.]";
    };
    auto handle =
        "[Body for ref_id=ref-7 collapsed to save context (was 900 chars). It has NOT expired \u2014 Tool "
        "Result Handles stay valid for the whole conversation. To re-read it, call `read_tool_result` "
        "with this ref_id again; do not re-run the original tool.]";
    std::vector<Case> cases{
        {"below the threshold", call("t", "search", json::object()), 511, {}, {}, ""},
        {"at the threshold", call("t", "search", json::object()), 512, {}, {}, generic("search", 512)},
        {"an error result", call("t", "search", json::object()), 5000, true, {}, ""},
        {"a failed-false result",
         call("t", "search", json::object()),
         600,
         false,
         {},
         generic("search", 600)},
        {"call not in the list",
         call("other", "search", json::object()),
         600,
         {},
         {},
         generic("unknown_tool", 600)},
        {"exempt tool", call("t", "search", json::object()), 600, {}, {{"search", true}}, ""},
        {"exemption set to false",
         call("t", "search", json::object()),
         600,
         {},
         {{"search", false}},
         generic("search", 600)},
        {"stored body without keep-whole",
         call("t", "read_tool_result", json{{"ref_id", "ref-7"}}),
         900,
         {},
         {},
         handle},
        {"stored body kept whole",
         call("t", "read_tool_result", json{{"ref_id", "ref-7"}}),
         900,
         {},
         {{"read_tool_result", true}},
         ""},
        {"stored body with a ref that is no text",
         call("t", "read_tool_result", json{{"ref_id", 7}}),
         900,
         {},
         {},
         generic("read_tool_result", 900)},
    };
    for (const auto& [name, call_message, size, is_error, exemptions, expected] : cases) {
        std::vector<Message> messages{call_message, result("t", std::string(size, 'x'), is_error)};
        auto history = build_collapsed_messages(messages, {std::nullopt, std::nullopt},
                                                {.current_iteration = 1, .result_exemptions = exemptions});
        ASSERT_EQ(history.messages.size(), 2u) << name;
        if (expected.empty()) {
            EXPECT_EQ(history.messages[1], messages[1]) << name;
            EXPECT_EQ(history.collapsed_blocks, 0u) << name;
            continue;
        }
        const auto& collapsed = result_of(history.messages[1]);
        EXPECT_EQ(collapsed.content, expected) << name;
        EXPECT_EQ(collapsed.tool_use_id, "t") << name;
        EXPECT_FALSE(collapsed.is_error) << name;
        EXPECT_FALSE(collapsed.recovery) << name;
        EXPECT_EQ(history.collapsed_blocks, 1u) << name;
        EXPECT_EQ(history.collapsed_chars, size > expected.size() ? size - expected.size() : 0) << name;
    }
}

TEST(HistoryViewInputs, OnlyFieldsOverTheLimitOfLargeInputsAreElided) {
    auto small_field = std::string(498, 'a');  // 500 bytes as JSON text
    auto large_field = std::string(511, 'b');  // 513 bytes as JSON text
    auto whole = json{{"content", small_field}, {"path", "notes.md"}, {"other", std::string(90, 'c')}};
    ASSERT_GE(whole.dump().size(), 600u);
    std::vector<Message> messages{call("t", "write_file", whole), result("t", "ok")};
    auto kept = build_collapsed_messages(messages, {std::nullopt, std::nullopt}, {.current_iteration = 1});
    EXPECT_EQ(kept.messages, messages) << "no field reaches 513 bytes";

    auto large = json{{"content", large_field}, {"path", "notes.md"}};
    messages[0] = call("t", "write_file", large);
    auto collapsed =
        build_collapsed_messages(messages, {std::nullopt, std::nullopt}, {.current_iteration = 1});
    const auto* block = collapsed.messages[0].content.at(0).get_if<ToolUseBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->id, "t");
    EXPECT_EQ(block->name, "write_file");
    EXPECT_EQ(block->input, (json{{"_collapsed", true},
                                  {"_elided_fields", {"content"}},
                                  {"original_chars", large.dump().size()},
                                  {"note", std::string(kCollapsedNote)},
                                  {"path", "notes.md"}}));
    EXPECT_TRUE(is_collapsed_input(block->input));
    EXPECT_FALSE(is_collapsed_input(large));
    EXPECT_EQ(collapsed.collapsed_blocks, 1u);
    EXPECT_EQ(collapsed.collapsed_chars, large.dump().size() - block->input.dump().size());

    // An input that is not an object is never taken apart.
    messages[0] = call("t", "write_file", json::array({large_field, large_field}));
    EXPECT_EQ(
        build_collapsed_messages(messages, {std::nullopt, std::nullopt}, {.current_iteration = 1}).messages,
        messages);
}

TEST(HistoryViewIterations, PinnedAndRecentIterationsStayWhole) {
    auto big = std::string(2000, 'x');
    // One large exchange per iteration tag: older turn, pinned, then 1 to 5.
    std::vector<std::optional<std::uint32_t>> tags{std::nullopt, 0, 1, 2, 3, 4, 5};
    std::vector<Message> messages;
    std::vector<std::optional<std::uint32_t>> iterations;
    for (std::size_t index = 0; index < tags.size(); ++index) {
        auto id = "t" + std::to_string(index);
        messages.push_back(call(id, "search", json::object()));
        messages.push_back(result(id, big));
        iterations.push_back(tags[index]);
        iterations.push_back(tags[index]);
    }
    auto collapsed_tags = [&](std::uint32_t current, std::uint32_t keep) {
        auto history = build_collapsed_messages(
            messages, iterations, {.current_iteration = current, .keep_recent_iterations = keep});
        std::vector<std::string> out;
        for (std::size_t index = 1; index < messages.size(); index += 2) {
            if (history.messages[index] != messages[index])
                out.push_back(iterations[index] ? std::to_string(*iterations[index]) : "none");
        }
        return out;
    };
    EXPECT_EQ(collapsed_tags(5, 1), (std::vector<std::string>{"none", "1", "2", "3"}));
    EXPECT_EQ(collapsed_tags(5, 0), (std::vector<std::string>{"none", "1", "2", "3", "4"}));
    EXPECT_EQ(collapsed_tags(2, 7), (std::vector<std::string>{"none"}));
}

TEST(HistoryViewIterations, ListsOutOfStepAreSentWholeWithAWarning) {
    support::LogCapture logs;
    std::vector<Message> messages{call("t", "search", json::object()), result("t", std::string(5000, 'x'))};
    auto history = build_collapsed_messages(messages, {std::nullopt}, {.current_iteration = 3});
    EXPECT_EQ(history.messages, messages);
    EXPECT_EQ(history.collapsed_blocks, 0u);
    EXPECT_EQ(history.collapsed_chars, 0u);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "orvel_backend::agent::tokens",
                              "history collapse: parallel vecs out of sync"))
        << logs.dump();
}

TEST(HistoryViewPushBlock, AppendsToAllThreeListsWithoutAStoredId) {
    std::vector<Message> messages;
    std::vector<std::optional<std::uint32_t>> iterations;
    std::vector<std::optional<Uuid>> ids;
    push_block(messages, iterations, ids, Message::user_text("pinned ref"), 0);
    push_block(messages, iterations, ids, Message::assistant_text("step"), 4);
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(iterations, (std::vector<std::optional<std::uint32_t>>{0, 4}));
    EXPECT_EQ(ids, (std::vector<std::optional<Uuid>>{std::nullopt, std::nullopt}));
}

}  // namespace
