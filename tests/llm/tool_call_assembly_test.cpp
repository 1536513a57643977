#include "llm_core/tool_call_assembly.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace llm_core;
using nlohmann::json;

TEST(ToolCallAssembly, CompletesACallWhoseFragmentsParse) {
    ToolCallAssembly assembly;
    assembly.start(0, "toolu_1", "search");
    EXPECT_TRUE(assembly.append(0, "{\"a\":"));
    EXPECT_TRUE(assembly.append(0, "1}"));
    auto outcome = assembly.finish(0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<event::ToolUseComplete>(*outcome),
              (event::ToolUseComplete{"toolu_1", "search", json{{"a", 1}}}));
    EXPECT_FALSE(assembly.has_open_calls());
    EXPECT_EQ(assembly.finish(0), std::nullopt);
}

TEST(ToolCallAssembly, CallWithoutArgumentsTakesAnEmptyObject) {
    ToolCallAssembly assembly;
    assembly.start(3, "c", "now");
    EXPECT_EQ(std::get<event::ToolUseComplete>(*assembly.finish(3)).input, json::object());
}

TEST(ToolCallAssembly, UnparsableArgumentsAreIncompleteAndTheNextCallStillWorks) {
    ToolCallAssembly assembly;
    assembly.start(0, "a", "write");
    assembly.append(0, "{\"path\":\"/tm");
    auto broken = assembly.finish(0);
    ASSERT_TRUE(broken);
    const auto* incomplete = std::get_if<IncompleteToolCall>(&*broken);
    ASSERT_NE(incomplete, nullptr);
    EXPECT_EQ(incomplete->arguments, "{\"path\":\"/tm");

    assembly.start(1, "b", "read");
    assembly.append(1, "{}");
    EXPECT_TRUE(std::holds_alternative<event::ToolUseComplete>(*assembly.finish(1)));
}

// A reply that breaks off must not hand on a call as complete, even when
// the arguments collected so far happen to parse.
TEST(ToolCallAssembly, AbandoningLeavesEveryOpenCallIncomplete) {
    ToolCallAssembly assembly;
    assembly.start(1, "b", "second");
    assembly.append(1, "{\"x\":1}");
    assembly.start(0, "a", "first");
    assembly.append(0, "{\"x\":");
    auto abandoned = assembly.abandon_all("the reply stalled");
    ASSERT_EQ(abandoned.size(), 2u);
    EXPECT_EQ(abandoned[0], (IncompleteToolCall{"a", "first", "{\"x\":", "the reply stalled"}));
    EXPECT_EQ(abandoned[1].id, "b");
    EXPECT_FALSE(assembly.has_open_calls());
}

TEST(ToolCallAssembly, FinishAllClosesOpenCallsInSlotOrder) {
    ToolCallAssembly assembly;
    assembly.start(2, "", "");
    assembly.update(2, "call_2", "late_name");
    assembly.append(2, "{}");
    assembly.start(0, "call_0", "first");
    EXPECT_FALSE(assembly.append(5, "{}"));
    auto outcomes = assembly.finish_all();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(std::get<event::ToolUseComplete>(outcomes[0]).id, "call_0");
    EXPECT_EQ(std::get<event::ToolUseComplete>(outcomes[1]).name, "late_name");
}

TEST(ToolArgumentsSnippet, CutsAfterTwoHundredCharactersNotBytes) {
    std::string long_text;
    for (int index = 0; index < 250; ++index) long_text += "é";
    auto snippet = tool_arguments_snippet(long_text);
    EXPECT_EQ(snippet.size(), 400u);
    EXPECT_EQ(tool_arguments_snippet("short"), "short");
}

}  // namespace
