// Context assembly: which messages reach the model, why, and that a tool call
// never travels without its result (or the other way round), whatever the
// window, the overrides and the summary anchor cut.

#include "agent/context_assembly.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::context_assembly;
using llm_core::Message;
using llm_core::Role;
using nlohmann::json;

Message user(std::string text) {
    return Message::user_text(std::move(text));
}
Message assistant(std::string text) {
    return Message::assistant_text(std::move(text));
}

Message calls(std::vector<std::string> ids) {
    Message message{Role::Assistant, {}};
    for (auto& id : ids) message.content.push_back(llm_core::ToolUseBlock{id, "search", json{{"q", id}}});
    return message;
}

Message results(std::vector<std::string> ids) {
    Message message{Role::User, {}};
    for (auto& id : ids) message.content.push_back(llm_core::ToolResultBlock{id, "found " + id, {}, {}});
    return message;
}

// A stored conversation: every message has an id, none carries an iteration
// unless given, so the last message alone is the current turn.
ContextAssemblyInput stored(std::vector<Message> messages, std::size_t default_n = 5) {
    ContextAssemblyInput input;
    input.default_n = default_n;
    for (auto& message : messages) {
        input.messages.push_back(std::move(message));
        input.message_iterations.push_back(std::nullopt);
        input.message_ids.push_back(Uuid::new_v4());
    }
    return input;
}

std::vector<InclusionReason> reasons(const AssembledContext& context) {
    std::vector<InclusionReason> out;
    for (const auto& inclusion : context.inclusions) out.push_back(inclusion.reason);
    return out;
}

std::vector<std::size_t> included(const AssembledContext& context) {
    std::vector<std::size_t> out;
    for (const auto& inclusion : context.inclusions)
        if (inclusion.included) out.push_back(inclusion.index);
    return out;
}

// Every tool_use sent has its tool_result sent after it, and every
// tool_result sent has its tool_use sent before it.
std::string unpaired_halves(const std::vector<Message>& sent) {
    std::set<std::string> seen_calls;
    std::set<std::string> answered;
    std::string problems;
    for (const auto& message : sent) {
        for (const auto& block : message.content) {
            if (const auto* call = block.get_if<llm_core::ToolUseBlock>()) seen_calls.insert(call->id);
            if (const auto* result = block.get_if<llm_core::ToolResultBlock>()) {
                if (!seen_calls.contains(result->tool_use_id))
                    problems += " result-without-call:" + result->tool_use_id;
                answered.insert(result->tool_use_id);
            }
        }
    }
    for (const auto& id : seen_calls)
        if (!answered.contains(id)) problems += " call-without-result:" + id;
    return problems;
}

// A chain in which each forced message brings in one further, earlier one:
// the result in the last message needs call s1, whose message also calls t1,
// whose result message also answers s2, and so on for six levels. A bounded
// number of passes stops short of the end and leaves halves unpaired.
std::vector<Message> backward_chain(int levels) {
    std::vector<Message> messages;
    for (int level = levels; level >= 1; --level) {
        auto index = std::to_string(level);
        messages.push_back(calls({"s" + index, "t" + index}));
    }
    for (int level = levels; level >= 1; --level) {
        auto index = std::to_string(level);
        std::vector<std::string> answered{"t" + index};
        if (level < levels) answered.push_back("s" + std::to_string(level + 1));
        messages.push_back(results(answered));
    }
    messages.push_back(results({"s1"}));
    return messages;
}

TEST(ContextAssemblyPairs, NoHalfOfAToolCallIsEverSentAlone) {
    struct Case {
        const char* name;
        ContextAssemblyInput input;
        std::vector<std::size_t> expected_included;
    };
    std::vector<Case> cases;

    // The window starts at the result: its call comes back.
    cases.push_back({"result in window, call outside",
                     stored({user("q"), calls({"a"}), results({"a"}), assistant("done"), user("next")}, 2),
                     {1, 2, 3, 4}});

    // The call is in the window, the user unticked its result.
    {
        auto input = stored({user("q"), calls({"a"}), results({"a"}), assistant("done"), user("next")}, 3);
        input.message_overrides[*input.message_ids[2]] = false;
        cases.push_back({"excluded half", std::move(input), {1, 2, 3, 4}});
    }

    // The summary covers the call; the window still holds its result.
    {
        auto input = stored({user("q"), calls({"a"}), results({"a"}), assistant("done"), user("next")}, 10);
        input.pre_summary = "earlier work";
        input.pre_summary_anchor_message_id = input.message_ids[1];
        cases.push_back({"pair split by the summary anchor", std::move(input), {1, 2, 3, 4}});
    }

    // Parallel calls answered in two messages: the last answer brings the
    // call message, which brings the other answer.
    cases.push_back({"parallel calls answered apart",
                     stored({user("q"), calls({"a", "b"}), results({"a"}), results({"b"})}, 0),
                     {1, 2, 3}});

    cases.push_back({"a chain longer than four passes",
                     stored(backward_chain(6), 0),
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});

    // A call whose result the conversation never got (a turn that broke off)
    // and a result whose call is gone: the orphan blocks are not sent, other
    // blocks of their messages are.
    {
        auto orphan_call = calls({"lost"});
        orphan_call.content.insert(orphan_call.content.begin(), llm_core::TextBlock{"let me look"});
        cases.push_back(
            {"orphan tool_use", stored({user("q"), std::move(orphan_call), user("next")}), {0, 1, 2}});
    }
    cases.push_back({"orphan tool_result", stored({user("q"), results({"ghost"}), user("next")}), {0, 1, 2}});

    for (auto& [name, input, expected] : cases) {
        auto context = assemble_context(input);
        EXPECT_EQ(included(context), expected) << name;
        EXPECT_EQ(unpaired_halves(context.messages_for_llm), "") << name;
    }
}

TEST(ContextAssemblyPairs, ForcedMessagesReportPairForcedAndOrphansAreStrippedFromTheCopyOnly) {
    auto input = stored({user("q"), calls({"a"}), results({"a"}), assistant("done"), user("next")}, 2);
    auto context = assemble_context(input);
    EXPECT_EQ(reasons(context),
              (std::vector<InclusionReason>{InclusionReason::OutsideWindow, InclusionReason::PairForced,
                                            InclusionReason::DefaultWindow, InclusionReason::DefaultWindow,
                                            InclusionReason::CurrentTurn}));

    auto orphan = calls({"lost"});
    orphan.content.insert(orphan.content.begin(), llm_core::TextBlock{"let me look"});
    auto with_orphans = stored({user("q"), orphan, results({"ghost"}), user("next")});
    auto stripped = assemble_context(with_orphans);
    // The result-only message has nothing left to send; the call message
    // keeps its text.
    ASSERT_EQ(stripped.messages_for_llm.size(), 3u);
    EXPECT_EQ(stripped.messages_for_llm[1], assistant("let me look"));
    EXPECT_EQ(stripped.messages_for_llm.size(), stripped.message_iterations.size());
    EXPECT_EQ(with_orphans.messages[1], orphan) << "the input is never changed";
}

TEST(ContextAssemblyWindow, CurrentTurnWindowOverridesAndPins) {
    // Two earlier exchanges, then a turn the loop is running: the user's
    // message (no iteration) and the loop's first reply (iteration 1).
    auto input =
        stored({user("u0"), assistant("a1"), user("u2"), assistant("a3"), user("u4"), assistant("a5")}, 2);
    input.message_iterations[5] = 1;
    auto context = assemble_context(input);
    EXPECT_EQ(reasons(context),
              (std::vector<InclusionReason>{InclusionReason::OutsideWindow, InclusionReason::OutsideWindow,
                                            InclusionReason::DefaultWindow, InclusionReason::DefaultWindow,
                                            InclusionReason::CurrentTurn, InclusionReason::CurrentTurn}));

    // A pin beats an exclusion, an inclusion beats the window, an override of
    // a current-turn message has no effect.
    input.message_iterations[0] = 0;
    input.message_overrides[*input.message_ids[0]] = false;
    input.message_overrides[*input.message_ids[1]] = true;
    input.message_overrides[*input.message_ids[3]] = false;
    input.message_overrides[*input.message_ids[4]] = false;
    input.message_overrides[Uuid::new_v4()] = true;
    context = assemble_context(input);
    EXPECT_EQ(reasons(context), (std::vector<InclusionReason>{
                                    InclusionReason::PinnedSentinel, InclusionReason::UserOverrideInclude,
                                    InclusionReason::DefaultWindow, InclusionReason::UserOverrideExclude,
                                    InclusionReason::CurrentTurn, InclusionReason::CurrentTurn}));
    EXPECT_EQ(context.messages_for_llm.size(), 5u);
    EXPECT_EQ(context.message_iterations,
              (std::vector<MessageIteration>{0, std::nullopt, std::nullopt, std::nullopt, 1}));

    // A window of 0 leaves only the current turn; the last message alone is
    // the current turn when nothing carries an iteration.
    auto bare = stored({user("u0"), assistant("a1"), user("u2")}, 0);
    EXPECT_EQ(reasons(assemble_context(bare)),
              (std::vector<InclusionReason>{InclusionReason::OutsideWindow, InclusionReason::OutsideWindow,
                                            InclusionReason::CurrentTurn}));
    bare.default_n = 1000;
    EXPECT_EQ(included(assemble_context(bare)), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ContextAssemblyWindow, SummaryAnchorCoversMessagesWhateverTheSummarySwitch) {
    std::vector<Message> history;
    for (int index = 0; index < 14; ++index)
        history.push_back(index % 2 == 0 ? user("u" + std::to_string(index))
                                         : assistant("a" + std::to_string(index)));
    auto input = stored(history, 50);
    input.pre_summary = "  what happened before  ";
    input.pre_summary_anchor_message_id = input.message_ids[9];
    input.include_summary = false;

    auto context = assemble_context(input);
    for (std::size_t index = 0; index < 14; ++index) {
        const auto& inclusion = context.inclusions[index];
        EXPECT_EQ(inclusion.covered_by_summary, index <= 9) << index;
        EXPECT_EQ(inclusion.included, index > 9) << index;
    }
    EXPECT_EQ(context.messages_for_llm.front(), history[10]) << "no summary message when switched off";
    EXPECT_EQ(context.final_summary, "what happened before") << "resolved even when not sent";
    EXPECT_EQ(context.summary_tokens, 0u);

    input.include_summary = true;
    input.include_pre_cut = true;
    context = assemble_context(input);
    EXPECT_EQ(context.inclusions[0].reason, InclusionReason::DefaultWindow);
    EXPECT_TRUE(context.inclusions[0].covered_by_summary);
    EXPECT_EQ(context.messages_for_llm.front(),
              user("[CONVERSATION CONTEXT \u2014 summary of earlier discussion]\n\nwhat happened before"));
    EXPECT_EQ(context.message_iterations.front(), std::nullopt);

    input.pre_summary_anchor_message_id = Uuid::new_v4();
    input.include_pre_cut = false;
    context = assemble_context(input);
    EXPECT_FALSE(context.inclusions[0].covered_by_summary) << "an anchor matching nothing covers nothing";
}

TEST(ContextAssemblySummary, ModesCombineTheSlots) {
    struct Case {
        std::optional<std::string> pre, notes, manual;
        FinalSummaryMode mode;
        std::optional<std::string> expected;
    };
    for (const auto& [pre, notes, manual, mode, expected] : std::initializer_list<Case>{
             {" auto ",
              " mine ",
              {},
              FinalSummaryMode::Merged,
              "## Auto-generated recap\n\nauto\n\n## User-provided notes\n\nmine"},
             {{}, "mine", {}, FinalSummaryMode::Merged, "mine"},
             {"auto", " \n", {}, FinalSummaryMode::Merged, "auto"},
             {{}, {}, {}, FinalSummaryMode::Merged, std::nullopt},
             {"auto", "mine", {}, FinalSummaryMode::Pre, "auto"},
             {"auto", "mine", {}, FinalSummaryMode::User, "mine"},
             {"auto", "mine", "  ", FinalSummaryMode::Manual, std::nullopt},
             {"auto", "mine", " hand ", FinalSummaryMode::Manual, "hand"},
         }) {
        EXPECT_EQ(resolve_final_summary(pre, notes, manual, mode), expected) << to_string(mode);
    }
    EXPECT_EQ(final_summary_mode_from_text("manual"), FinalSummaryMode::Manual);
    EXPECT_EQ(final_summary_mode_from_text("Manual"), FinalSummaryMode::Merged);
    EXPECT_EQ(final_summary_mode_from_text(""), FinalSummaryMode::Merged);
}

TEST(ContextAssemblyEstimates, CharactersBecomeTokensAtThreeAndAHalf) {
    for (auto [chars, tokens] : std::initializer_list<std::pair<std::uint64_t, std::uint32_t>>{
             {0, 0},
             {1, 0},
             {2, 1},
             {7, 2},
             {8, 2},
             {9, 3},
             {35, 10},
             {std::uint64_t{1} << 40, 4294967295u}}) {
        EXPECT_EQ(estimate_tokens(chars), tokens) << chars;
    }

    // A sent summary of 7, 8 and 9 bytes.
    for (auto [summary, tokens] : std::initializer_list<std::pair<const char*, std::uint32_t>>{
             {"1234567", 2}, {"12345678", 2}, {"123456789", 3}}) {
        ContextAssemblyInput input;
        input.pre_summary = summary;
        EXPECT_EQ(assemble_context(input).summary_tokens, tokens) << summary;
    }

    // An empty conversation: the system prompt, the tools and the summary
    // message alone.
    ContextAssemblyInput input;
    input.system_prompt = std::string(35, 's');
    input.tools_chars = 70;
    auto empty = assemble_context(input);
    EXPECT_TRUE(empty.inclusions.empty());
    EXPECT_TRUE(empty.messages_for_llm.empty());
    EXPECT_EQ(empty.system_prompt_tokens, 10u);
    EXPECT_EQ(empty.tools_tokens, 20u);
    EXPECT_EQ(empty.estimated_tokens, 30u);

    auto history = stored({user("hello there"), assistant("hi")}, 5);
    history.system_prompt = input.system_prompt;
    auto context = assemble_context(history);
    std::uint64_t chars = 0;
    for (const auto& message : history.messages) chars += llm_core::to_json_text(message).size();
    EXPECT_EQ(context.messages_tokens, estimate_tokens(chars));
    EXPECT_EQ(context.estimated_tokens, context.messages_tokens + 10u);
}

TEST(ContextAssemblyReport, PreviewsAndTheReportsJsonForm) {
    std::string long_text;
    for (int index = 0; index < 200; ++index) long_text += "\u00e9";  // two bytes each
    auto preview = message_preview(user(long_text), kPreviewLimit);
    EXPECT_EQ(preview, long_text.substr(0, 320) + "\u2026");
    EXPECT_EQ(message_preview(user(long_text.substr(0, 320)), kPreviewLimit), long_text.substr(0, 320))
        << "exactly 160 characters is not cut";

    Message mixed{Role::Assistant,
                  {llm_core::TextBlock{"  \n"},
                   llm_core::ToolUseBlock{"t", "read_file", json{{"path", "a.txt"}, {"n", 2}}}}};
    EXPECT_EQ(message_preview(mixed, kPreviewLimit), "[tool_use read_file: {\"n\":2,\"path\":\"a.txt\"}]");
    EXPECT_EQ(message_preview(results({"x"}), kPreviewLimit), "[tool_result] found x");
    EXPECT_EQ(message_preview(Message{Role::User, {}}, kPreviewLimit), "");

    auto input = stored({user("hi")});
    input.message_iterations[0] = 3;
    auto inclusion = assemble_context(input).inclusions.at(0);
    EXPECT_EQ(record::write(inclusion),
              "{\"index\":0,\"message_id\":\"" + input.message_ids[0]->to_string() +
                  "\",\"iteration\":3,\"included\":true,\"reason\":\"current_turn\",\"role\":\"user\","
                  "\"preview\":\"hi\",\"covered_by_summary\":false}");

    EXPECT_EQ(persona_lines({{"Researcher", "Digs into sources"}, {"Scribe", ""}}),
              (std::vector<std::string>{"`Researcher` \u2014 Digs into sources", "`Scribe`"}));
}

}  // namespace
