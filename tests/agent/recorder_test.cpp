// The turn recorder against a real PostgreSQL: which events become which
// steps, tool-call timing, recording that fails without stopping the turn,
// and the message pass of worker conversations.

#include "agent/recorder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_session_service.hpp"
#include "llm_core/message.hpp"
#include "support/log_capture.hpp"
#include "session_fixture.hpp"

namespace {

using namespace orvel_backend;
namespace sessions = services::agent_session_service;
namespace recorder = agent::recorder;
using nlohmann::json;

class TurnRecorder : public agent_test::SessionDatabase {
protected:

    void record(const json& event) { recorder::record_event(pool(), session_, event, pending_); }

    std::vector<sessions::AgentStep> steps() {
        auto listed = sessions::list_steps(pool(), session_);
        EXPECT_TRUE(listed) << listed.error().fmt();
        return listed ? *listed : std::vector<sessions::AgentStep>{};
    }

    recorder::PendingToolCallStart pending_;
};

TEST_F(TurnRecorder, RecordsEachKindOfEventAsItsStep) {
    record({{"type", "text_delta"}, {"text", "Let me look"}, {"iteration", 1}});
    record({{"type", "tool_call"}, {"id", "toolu_1"}, {"name", "read_file"}, {"input", {{"path", "a.txt"}}}});
    record({{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "hello"}, {"is_error", false}});
    record({{"type", "thinking_delta"}, {"text", "hmm"}});
    record({{"type", "turn_complete"}, {"iteration", 1}, {"input_tokens", 5}});
    record({{"type", "context_snapshot"}, {"snapshot_id", Uuid::new_v4().to_string()}});
    record({{"type", "compaction"},
            {"messages_before", 40},
            {"messages_after", 12},
            {"estimated_tokens_saved", 9000}});
    record({{"type", "subagent_model_usage"},
            {"tool_use_id", "toolu_2"},
            {"tool_name", "delegate_task"},
            {"model", "claude-haiku"},
            {"input_tokens", 300},
            {"output_tokens", 40}});
    record({{"type", "error"}, {"message", "provider unreachable"}});
    record({{"type", "done"},
            {"total_input_tokens", 4294967295u},
            {"total_output_tokens", 12},
            {"last_stop_reason", "max_tokens"}});

    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 6u);
    std::vector<std::string> types;
    for (const auto& step : recorded) types.push_back(step.step_type);
    EXPECT_EQ(types, (std::vector<std::string>{"tool_call", "tool_result", "compaction",
                                               "subagent_model_usage", "error", "assistant_message"}));

    const auto& call = recorded[0];
    EXPECT_EQ(call.tool_name, "read_file");
    EXPECT_EQ(call.tool_input, (json{{"path", "a.txt"}}));
    EXPECT_EQ(call.tool_use_id, "toolu_1");

    const auto& result = recorded[1];
    EXPECT_FALSE(result.tool_name);
    EXPECT_EQ(result.tool_output, (json{{"content", "hello"}, {"is_error", false}}));
    EXPECT_EQ(result.tool_use_id, "toolu_1");
    ASSERT_TRUE(result.duration_ms);
    EXPECT_GE(*result.duration_ms, 0);

    const auto& compaction = recorded[2];
    EXPECT_EQ(compaction.content, "Compacted 40\u219212 messages (~9000 tokens saved)");
    EXPECT_EQ(compaction.tool_output,
              (json{{"messages_before", 40}, {"messages_after", 12}, {"estimated_tokens_saved", 9000}}));

    const auto& usage = recorded[3];
    EXPECT_EQ(usage.tool_name, "delegate_task");
    EXPECT_EQ(usage.tool_output, (json{{"model", "claude-haiku"}, {"tool_use_id", "toolu_2"}}));
    EXPECT_EQ(usage.input_tokens, 300);
    EXPECT_EQ(usage.output_tokens, 40);

    EXPECT_EQ(recorded[4].content, "provider unreachable");

    // A turn total past the signed column keeps the step, at the column's largest value.
    const auto& done = recorded[5];
    EXPECT_EQ(done.input_tokens, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(done.output_tokens, 12);
    EXPECT_EQ(done.stop_reason, "max_tokens");
}

TEST_F(TurnRecorder, ATurnWithoutToolsLeavesOnlyItsAssistantStep) {
    record({{"type", "text_delta"}, {"text", "Hi"}});
    record({{"type", "done"},
            {"total_input_tokens", 10},
            {"total_output_tokens", 2},
            {"last_stop_reason", nullptr}});
    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].step_type, "assistant_message");
    EXPECT_FALSE(recorded[0].stop_reason);
}

TEST_F(TurnRecorder, EachResultIsTimedFromTheLatestUnansweredCall) {
    record({{"type", "tool_result"}, {"tool_use_id", "orphan"}, {"content", ""}, {"is_error", true}});
    record({{"type", "tool_call"}, {"id", "a"}, {"name", "first"}, {"input", json::object()}});
    // Far longer than recording one step takes, even on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    record({{"type", "tool_call"}, {"id", "b"}, {"name", "second"}, {"input", json::object()}});
    record({{"type", "tool_result"}, {"tool_use_id", "a"}, {"content", "A"}, {"is_error", false}});
    record({{"type", "tool_result"}, {"tool_use_id", "b"}, {"content", "B"}, {"is_error", false}});

    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_FALSE(recorded[0].duration_ms);
    EXPECT_EQ(recorded[0].tool_output, (json{{"content", ""}, {"is_error", true}}));
    // The first result is timed from the second call, so it cannot include
    // the pause between the two calls.
    ASSERT_TRUE(recorded[3].duration_ms);
    EXPECT_LT(*recorded[3].duration_ms, 400);
    EXPECT_FALSE(recorded[4].duration_ms);
    EXPECT_FALSE(pending_);
}

TEST_F(TurnRecorder, AFailedWriteIsLoggedAndTheTurnGoesOn) {
    support::LogCapture logs;
    auto missing = Uuid::new_v4();
    recorder::record_event(pool(), missing, {{"type", "tool_call"}, {"id", "x"}, {"name", "t"}, {"input", 1}},
                           pending_);
    EXPECT_TRUE(pending_) << "the call still starts the clock for its result";
    recorder::record_event(pool(), missing,
                           {{"type", "done"},
                            {"total_input_tokens", 1},
                            {"total_output_tokens", 1},
                            {"last_stop_reason", "end_turn"}},
                           pending_);

    auto prefix = "session=" + missing.to_string();
    EXPECT_TRUE(
        logs.contains(log::Level::Error, recorder::kLogTarget, "STEP_RECORD_FAIL tool_call " + prefix))
        << logs.dump();
    EXPECT_TRUE(logs.contains(log::Level::Error, recorder::kLogTarget,
                              "STEP_RECORD_FAIL assistant_message " + prefix))
        << logs.dump();
    // No follow-up is attempted for a step that was never stored.
    EXPECT_EQ(logs.count(log::Level::Warn, "STEP_ATTACH_"), 0) << logs.dump();

    // The same recorder keeps recording into a session that exists.
    record({{"type", "tool_result"}, {"tool_use_id", "x"}, {"content", "ok"}, {"is_error", false}});
    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded[0].duration_ms);
}

TEST_F(TurnRecorder, MessagePassSavesOnlyMessagesWithoutAStoredId) {
    using llm_core::Message;
    std::vector<Message> messages{
        Message::user_text("earlier"),
        Message::user_text("delegate this"),
        Message{.role = llm_core::Role::Assistant,
                .content = {llm_core::TextBlock{"On it"},
                            llm_core::ToolUseBlock{"toolu_9", "search", json{{"q", "x"}}}}},
        Message::assistant_text("Done"),
    };
    auto already = Uuid::new_v4();
    std::vector<std::optional<Uuid>> stored{std::nullopt, std::nullopt, already};

    recorder::persist_turn_messages(pool(), session_, messages, stored, 1);

    ASSERT_EQ(stored.size(), 4u);
    EXPECT_FALSE(stored[0]) << "before the first position: left alone";
    EXPECT_TRUE(stored[1]);
    EXPECT_EQ(stored[2], already);
    EXPECT_TRUE(stored[3]);
    auto loaded = sessions::load_messages(pool(), session_);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].role, "user");
    EXPECT_FALSE((*loaded)[0].tool_calls);
    EXPECT_EQ((*loaded)[1].role, "assistant");
    EXPECT_EQ((*loaded)[1].content, (json::array({{{"type", "text"}, {"text", "Done"}}})));

    // A message with tool use keeps its calls beside its content.
    std::vector<std::optional<Uuid>> fresh;
    recorder::persist_turn_messages(pool(), session_, messages, fresh, 2);
    ASSERT_TRUE(fresh[2]);
    EXPECT_EQ(value("SELECT tool_calls -> 0 ->> 'name' FROM agent_messages WHERE message_id = $1", *fresh[2]),
              "search");
}

}  // namespace
