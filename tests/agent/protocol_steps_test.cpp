// Protocol steps within a turn: the step and cursor texts from small session
// fixtures, answer validation and slot values as tables, and the rescue
// against an in-memory stand-in of the protocol area.

#include "agent/protocol_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::protocol_steps;
using nlohmann::json;

TEST(ProtocolStepBlock, CompletedWalkUsesSingularOnlyForOne) {
    EXPECT_EQ(protocol_step_block(CompletedWalk{"Intake", 1, 1}),
              "Protocol \"Intake\" complete \u2014 1 step walked, 1 prompt answered.\n\nSummarise the user's "
              "answers "
              "back to them in your next reply, then close out the conversation. Do not start a new protocol "
              "unless the user asks.");
    EXPECT_TRUE(protocol_step_block(CompletedWalk{"Intake", 0, 0})
                    .starts_with("Protocol \"Intake\" complete \u2014 0 steps walked, 0 prompts answered."));
}

TEST(ProtocolStepBlock, StepFormJoinsItsPiecesInOrder) {
    CurrentStep step;
    step.protocol_name = "Intake";
    step.step_title = "Budget";
    step.step_description = "  ";  // blank: no line
    step.step_number = 2;
    step.step_count = 4;
    step.prompt_text = "How sure are you?";
    step.prompt_type = ProtocolPromptType::Scale;
    step.rationale = " Sizing matters ";
    step.is_optional = true;
    step.step_kind = ProtocolStepKind::InternalReasoning;
    step.iteration = IterationContext{"tickers", json{{"sym", "X"}}, 1, 3};
    EXPECT_EQ(
        protocol_step_block(step),
        "Iterating over `tickers` \u2014 iteration 1 of 3. Current value: {\"sym\":\"X\"}\n\n"
        "Protocol \"Intake\" \u2014 step 2/4: Budget\n"
        "Expected answer type: scale (integer in [1, 5])\n"
        "This prompt is optional \u2014 the user may decline to answer.\n"
        "Why this question (don't read aloud):  Sizing matters \n"
        "\nThis is an INTERNAL reasoning step \u2014 do NOT address the user. Reason through the prompt "
        "below "
        "yourself and produce the answer:\n\n"
        "> How sure are you?\n\n"
        "When you have reasoned out an answer, call submit_protocol_answer({\"answer\": <your own reasoned "
        "answer matching the expected type>}). Do not ask the user this question.");

    CurrentStep ask;
    ask.protocol_name = "P";
    ask.step_title = "T";
    ask.step_description = "Said as stored ";
    ask.step_number = 1;
    ask.step_count = 1;
    ask.prompt_text = "Q";
    ask.iteration = IterationContext{"names", json("Ann"), 2, 2};
    auto text = protocol_step_block(ask);
    EXPECT_TRUE(
        text.starts_with("Iterating over `names` \u2014 iteration 2 of 2. Current value: Ann\n\n"
                         "Protocol \"P\" \u2014 step 1/1: T\nSaid as stored \nExpected answer type: "
                         "free_text (string)\n\nAsk the user, word-for-word, in your reply (do not "
                         "paraphrase, no preamble):\n\n> Q\n\nWhen the user answers"))
        << text;
    EXPECT_EQ(text.size() - text.find("When the user answers"), 767u);
}

ProtocolPrompt prompt_of(ProtocolPromptType type, bool is_optional = false) {
    ProtocolPrompt prompt;
    prompt.prompt_type = type;
    prompt.is_optional = is_optional;
    return prompt;
}

TEST(ProtocolAnswer, CanonicalTextOrTheRefusal) {
    using enum ProtocolPromptType;
    struct Case {
        ProtocolPromptType type;
        bool is_optional;
        const char* answer;
        const char* canonical;  // null when refused
        const char* refusal;
    };
    for (const auto& [type, is_optional, answer, canonical, refusal] : std::initializer_list<Case>{
             {FreeText, false, R"("  hi \n")", "hi", nullptr},
             {FreeText, false, R"("   ")", nullptr, "answer is empty but the prompt is required"},
             {FreeText, true, R"("   ")", "", nullptr},
             {FreeText, false, "3", nullptr, "expected a string answer"},
             {YesNo, false, R"("  YES ")", "yes", nullptr},
             {YesNo, false, "false", "no", nullptr},
             {YesNo, false, R"("0")", "no", nullptr},
             {YesNo, false, R"("maybe")", nullptr,
              "yes/no prompt expects true/false (or 'yes'/'no'); got \"maybe\""},
             {YesNo, false, R"("")", nullptr, "yes/no prompt expects true/false (or 'yes'/'no'); got \"\""},
             {YesNo, false, "1", nullptr, "yes/no prompt expects a boolean or 'yes'/'no'"},
             {List, false, "\"a, b,\\n\\n c,\"", R"(["a","b","c"])", nullptr},
             {List, false, R"(["  ", " x "])", R"(["","x"])", nullptr},
             {List, true, R"("")", "[]", nullptr},
             {List, false, R"("")", nullptr, "list answer is empty but the prompt is required"},
             {List, false, R"(["a", 1])", nullptr, "list prompt expects an array of strings"},
             {List, false, "{}", nullptr, "list prompt expects an array of strings"},
             {Scale, false, "3", "3", nullptr},
             {Scale, false, "0", nullptr, "scale answer 0 is outside [1, 5]"},
             {Scale, false, "6", nullptr, "scale answer 6 is outside [1, 5]"},
             {Scale, false, "3.5", nullptr, "scale prompt expects an integer"},
             {Scale, false, R"("3")", nullptr, "scale prompt expects an integer"},
             {Scale, false, "18446744073709551615", nullptr, "scale prompt expects an integer"},
             {ScoreMatrix, false, R"({"b": 2, "a": 1.5})", R"({"a":1.5,"b":2})", nullptr},
             {ScoreMatrix, false, R"({"b": "x", "a": 1})", nullptr,
              "score-matrix entry \"b\" must be numeric, got \"x\""},
             {ScoreMatrix, false, "{}", nullptr, "score-matrix answer is empty but the prompt is required"},
             {ScoreMatrix, true, "{}", "{}", nullptr},
             {ScoreMatrix, false, "[]", nullptr,
              "score-matrix prompt expects an object mapping items to scores"},
         }) {
        auto parsed = parse_protocol_answer(prompt_of(type, is_optional), json::parse(answer));
        if (canonical) {
            ASSERT_TRUE(parsed) << answer << ": " << parsed.error().message();
            EXPECT_EQ(*parsed, canonical) << answer;
        } else {
            ASSERT_FALSE(parsed) << answer;
            EXPECT_EQ(parsed.error().kind(), error::ErrorKind::BadRequest);
            EXPECT_EQ(parsed.error().message(), refusal) << answer;
        }
    }
}

TEST(ProtocolAnswer, SlotValueByType) {
    using enum ProtocolPromptType;
    struct Case {
        ProtocolPromptType type;
        const char* answer;
        const char* slot;
    };
    for (const auto& [type, answer, slot] : std::initializer_list<Case>{
             {FreeText, R"(" a ")", R"("a")"},
             {FreeText, R"({"k":1})", R"("{\"k\":1}")"},
             {YesNo, R"(" True ")", "true"},
             {YesNo, R"("maybe")", "false"},
             {YesNo, "null", "null"},
             {YesNo, "7", "7"},
             {List, R"("a,,b")", R"(["a","b"])"},
             {List, "5", "[]"},
             {List, R"([" x "])", R"([" x "])"},
             {Scale, R"("9")", R"("9")"},
         }) {
        EXPECT_EQ(format_protocol_value(prompt_of(type), json::parse(answer)), json::parse(slot)) << answer;
    }
}

TreePrompt answered(std::string text, std::optional<std::string> answer, bool is_stale = false,
                    ProtocolPromptType type = ProtocolPromptType::FreeText) {
    return TreePrompt{Uuid::new_v4(), std::move(text), type, std::move(answer), is_stale};
}

TEST(ProtocolCursor, NamesTheWaitingPromptAndTheAnswersSoFar) {
    ProtocolSessionTree tree;
    tree.session_id = Uuid::new_v4();
    tree.status = "in_progress";
    tree.protocol_name = "Intake";
    TreeStep first{"Goals", 0, Uuid::new_v4(), {answered("Why?", std::string(200, 'w'))}};
    TreeStep second{
        "Money",
        1,
        Uuid::new_v4(),
        {answered("Budget?", std::string(160, 'b')), answered("Source?", "", false),
         answered("Risk?", "high", true, ProtocolPromptType::Scale), answered("Later?", std::nullopt)}};
    tree.steps = {first, second};
    tree.current_step_id = second.step_id;

    EXPECT_EQ(
        *protocol_prompt_lines(tree),
        "Active protocol: \"Intake\". Cursor on step 2/2: Money.\n"
        "Current prompt to ask the user verbatim: \"Risk?\"\n"
        "Expected answer type: scale (integer).\n"
        "\nAnswers so far (canonical \u2014 supersede any conflicting message history):\n"
        "- Step 1 \"Goals\": " +
            std::string(160, 'w') +
            "\u2026\n"
            "- Step 2 \"Money\" \u2014 Budget?: " +
            std::string(160, 'b') +
            "\n"
            "- Step 2 \"Money\" \u2014 Source?: (skipped)\n"
            "\nAsk this prompt to the user word-for-word (or, for internal_reasoning / expected_output "
            "steps, "
            "produce the answer yourself). Call `submit_protocol_answer` with the answer in the expected "
            "type. Do "
            "not continue the walk from your earlier message history \u2014 this reminder supersedes it.");

    // Everything answered and fresh: the first prompt is current again.
    tree.steps[1].prompts = {answered("Budget?", "10"), answered("Source?", "bank")};
    EXPECT_NE(protocol_prompt_lines(tree)->find("verbatim: \"Budget?\""), std::string::npos);

    tree.status = "completed";
    EXPECT_FALSE(protocol_prompt_lines(tree));
    EXPECT_FALSE(protocol_prompt_lines(std::nullopt));
}

TEST(ProtocolCursor, DescendsIntoTheActiveIterationChild) {
    ProtocolSessionTree child;
    child.session_id = Uuid::new_v4();
    child.status = "in_progress";
    child.protocol_name = "Per ticker";
    TreeStep step{
        "Check", 0, Uuid::new_v4(), {answered("Ok?", std::nullopt, false, ProtocolPromptType::YesNo)}};
    child.steps = {step};
    child.current_step_id = step.step_id;

    ProtocolSessionTree root;
    root.session_id = Uuid::new_v4();
    root.status = "in_progress";
    root.protocol_name = "Portfolio";
    root.loop_stack = json::array({json{{"step_id", Uuid::new_v4().to_string()},
                                        {"source_slot", "tickers"},
                                        {"items", {"A", "B", "C"}},
                                        {"index", 1},
                                        {"child_session_id", child.session_id.to_string()}}});
    root.children = {child};

    auto text = protocol_prompt_lines(root);
    ASSERT_TRUE(text);
    EXPECT_TRUE(
        text->starts_with("Inside iteration 2 of 3 over `tickers`.\nActive protocol: \"Per ticker\". Cursor "
                          "on step 1/1: Check.\n"))
        << *text;
    EXPECT_EQ(
        system_prompt_with_cursor("Base", text),
        "Base\n\n--- Protocol cursor (rebuilt each turn \u2014 supersedes message history) ---\n" + *text);
    EXPECT_EQ(system_prompt_with_cursor("Base", std::nullopt), "Base");
}

// The protocol area as the rescue sees it, in memory.
class FakeSessions : public ProtocolSessions {
public:
    Result<std::optional<ProtocolSessionTree>> load_session_tree(UserId, const Uuid&) override {
        return tree;
    }
    Result<Target> rescue_target(UserId, const Uuid&) override {
        if (!target)
            return std::unexpected(
                AppError::bad_request("No active protocol session. Call start_protocol first."));
        return *target;
    }
    Result<void> record_answer(const Target&, const std::string& canonical,
                               const std::optional<json>& slot_value) override {
        recorded.emplace_back(canonical, slot_value);
        return {};
    }
    Result<StepDescription> advance_and_describe(const Uuid&) override {
        return StepDescription{CompletedWalk{"P", 2, 3}};
    }

    std::optional<ProtocolSessionTree> tree;
    std::optional<Target> target;
    std::vector<std::pair<std::string, std::optional<json>>> recorded;
};

TEST(ProtocolRescue, RecordsTheUsersMessageAsTheAnswerOnlyWhenEveryConditionHolds) {
    support::LogCapture log;
    FakeSessions sessions;
    const UserId user(Uuid::new_v4());
    const Uuid session = Uuid::new_v4();
    auto prompt = prompt_of(ProtocolPromptType::YesNo);
    prompt.slot_name = " agreed ";
    sessions.target = ProtocolSessions::Target{Uuid::new_v4(), prompt};

    EXPECT_FALSE(try_rescue(&sessions, user, session, true, "yes", 1)) << "the answer tool already ran";
    EXPECT_FALSE(try_rescue(&sessions, user, session, false, std::nullopt, 1)) << "no user message";
    EXPECT_FALSE(try_rescue(&sessions, user, std::nullopt, false, "yes", 1)) << "no conversation";
    EXPECT_FALSE(try_rescue(&sessions, user, session, false, "  ", 1)) << "blank message";
    EXPECT_FALSE(try_rescue(nullptr, user, session, false, "yes", 1)) << "no protocol area";
    EXPECT_FALSE(try_rescue(&sessions, user, session, false, "perhaps", 1)) << "rejected answer";
    EXPECT_TRUE(sessions.recorded.empty());
    EXPECT_TRUE(log.events().empty()) << log.dump();

    auto rescue = try_rescue(&sessions, user, session, false, "  Yes ", 4);
    ASSERT_TRUE(rescue);
    EXPECT_TRUE(rescue->id.starts_with("proto_rescue_"));
    EXPECT_EQ(rescue->input, (json{{"answer", "Yes"}}));
    EXPECT_EQ(rescue->result_text, protocol_step_block(CompletedWalk{"P", 2, 3}));
    ASSERT_EQ(sessions.recorded.size(), 1u);
    EXPECT_EQ(sessions.recorded[0].first, "yes");
    EXPECT_EQ(sessions.recorded[0].second, json(true));
    EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::agent::loop", "protocol rescue:"))
        << log.dump();

    sessions.target.reset();
    EXPECT_FALSE(try_rescue(&sessions, user, session, false, "yes", 5)) << "no active session";
}

TEST(ProtocolRescue, HintCarriesTheCursorWhenThereIsOne) {
    EXPECT_EQ(
        rejected_answer_hint(std::nullopt),
        "Your `submit_protocol_answer` call was rejected. Retry once with the answer shape the tool result "
        "describes. If it errors again, reply in plain text suggesting the user click 'Skip this step' in "
        "the "
        "protocol panel or rephrase.");
    auto hint = rejected_answer_hint("CURSOR");
    EXPECT_TRUE(hint.starts_with("Your `submit_protocol_answer` call was rejected (likely a type mismatch"));
    EXPECT_TRUE(hint.ends_with("Do not loop on the same answer.\n\nCURSOR"));
}

}  // namespace
