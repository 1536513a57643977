// The workflow-run event recorder against a real PostgreSQL: the steps each
// event kind writes, results timed from their own call by tool-use id, the
// last error handed back, and failed writes logged without stopping the run.

#include "agent/workflow_run_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/agent_session_service.hpp"
#include "support/log_capture.hpp"
#include "session_fixture.hpp"

namespace {

using namespace orvel_backend;
using namespace std::chrono_literals;
namespace sessions = services::agent_session_service;
namespace runs = services::unified_workflow_run_service;
namespace events = agent::events;
using nlohmann::json;

class WorkflowRunRecorder : public agent_test::SessionDatabase {
protected:

    // Sends every event, closes the channel as the run does once its loop has
    // returned, and drains it.
    std::optional<std::string> record(std::vector<agent::AgentEvent> sent, std::optional<Uuid> session = {}) {
        auto channel = std::make_shared<runs::RunEventChannel>(runs::kRunEventChannelCapacity);
        for (auto& event : sent) EXPECT_TRUE(channel->send(std::move(event)));
        channel->close();
        return runs::record_run_events(channel, pool(), session.value_or(session_));
    }

    std::vector<sessions::AgentStep> steps() {
        auto listed = sessions::list_steps(pool(), session_);
        EXPECT_TRUE(listed) << listed.error().fmt();
        return listed ? *listed : std::vector<sessions::AgentStep>{};
    }

};

TEST_F(WorkflowRunRecorder, WritesOneStepPerRecordedEventInOrder) {
    auto message = record({
        events::TextDelta{"Looking", 1},
        events::ToolCall{"toolu_1", "read_file", json{{"path", "a.txt"}}, 1, 4},
        events::ThinkingDelta{"hmm", 1},
        events::ToolResult{"toolu_1", "hello", true, 1, 2},
        events::TurnComplete{1, 10, 5, 0, 0},
        events::ContextSnapshot{},
        events::DelegationStarted{},
        events::InterjectionQueued{},
        events::SideTaskCompleted{},
        events::ChecklistChanged{},
        events::Compaction{40, 12, 15000},
        events::SubagentModelUsage{"toolu_2", "delegate_task", "small-model", 300, 40},
        events::Error{"first failure"},
        events::Error{"provider unreachable"},
        events::Done{1234, 56, 7, 8, "end_turn"},
        events::Done{1, 2, 0, 0, std::nullopt},
    });
    EXPECT_EQ(message, "provider unreachable");

    auto recorded = steps();
    std::vector<std::string> types;
    for (const auto& step : recorded) types.push_back(step.step_type);
    ASSERT_EQ(types,
              (std::vector<std::string>{"tool_call", "tool_result", "compaction", "subagent_model_usage",
                                        "error", "error", "assistant_message", "assistant_message"}));
    for (const auto& step : recorded) {
        EXPECT_FALSE(step.tool_use_id) << step.step_type;
        EXPECT_FALSE(step.pending_change_ids) << step.step_type;
    }

    EXPECT_EQ(recorded[0].tool_name, "read_file");
    EXPECT_EQ(recorded[0].tool_input, (json{{"path", "a.txt"}}));
    EXPECT_EQ(recorded[1].tool_output, (json{{"content", "hello"}, {"is_error", true}}));
    EXPECT_TRUE(recorded[1].duration_ms);

    EXPECT_EQ(recorded[2].content, "Compacted 40\u219212 messages (~15000 tokens saved)");
    EXPECT_EQ(recorded[2].tool_output,
              (json{{"messages_before", 40}, {"messages_after", 12}, {"estimated_tokens_saved", 15000}}));

    EXPECT_EQ(recorded[3].tool_name, "delegate_task");
    EXPECT_EQ(recorded[3].tool_output, (json{{"model", "small-model"}, {"tool_use_id", "toolu_2"}}));
    EXPECT_EQ(recorded[3].input_tokens, 300);
    EXPECT_EQ(recorded[3].output_tokens, 40);

    EXPECT_EQ(recorded[5].content, "provider unreachable");

    EXPECT_EQ(recorded[6].input_tokens, 1234);
    EXPECT_EQ(recorded[6].output_tokens, 56);
    EXPECT_FALSE(recorded[6].content);
    EXPECT_EQ(recorded[6].stop_reason, "end_turn");
    EXPECT_FALSE(recorded[7].stop_reason);
}

TEST_F(WorkflowRunRecorder, NoEventsWriteNothingAndReturnNoMessage) {
    EXPECT_EQ(record({}), std::nullopt);
    EXPECT_TRUE(steps().empty());
}

TEST_F(WorkflowRunRecorder, ResultsAreTimedFromTheirOwnCall) {
    auto channel = std::make_shared<runs::RunEventChannel>(runs::kRunEventChannelCapacity);
    auto recording =
        std::async(std::launch::async, [&] { return runs::record_run_events(channel, pool(), session_); });
    // Calls A and B in parallel, answered B first, then A; then an answer to
    // a call never seen and a second answer to A.
    channel->send(events::ToolCall{"A", "search", json::object(), 1, 0});
    std::this_thread::sleep_for(400ms);
    channel->send(events::ToolCall{"B", "search", json::object(), 1, 0});
    channel->send(events::ToolResult{"B", "b", false, 1, 0});
    channel->send(events::ToolResult{"A", "a", false, 1, 0});
    channel->send(events::ToolResult{"ghost", "g", false, 1, 0});
    channel->send(events::ToolResult{"A", "again", false, 1, 0});
    channel->close();
    recording.get();

    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 6u);
    ASSERT_TRUE(recorded[2].duration_ms);
    ASSERT_TRUE(recorded[3].duration_ms) << "the first call is not lost when a second one follows";
    EXPECT_GE(*recorded[3].duration_ms, 400) << "A is timed from its own call";
    EXPECT_LT(*recorded[2].duration_ms, *recorded[3].duration_ms) << "B is timed from B, not from A";
    EXPECT_FALSE(recorded[4].duration_ms) << "a result without a call";
    EXPECT_FALSE(recorded[5].duration_ms) << "a call is answered once";
}

TEST_F(WorkflowRunRecorder, AFailedWriteIsLoggedAndRecordingGoesOn) {
    support::LogCapture logs;
    // PostgreSQL refuses a NUL character inside jsonb: this one step fails.
    auto message = record({
        events::ToolCall{"t1", "search", json::object(), 1, 0},
        events::ToolResult{"t1", std::string("bad\0byte", 8), false, 1, 0},
        events::Compaction{3, 2, 10},
    });
    EXPECT_EQ(message, std::nullopt);
    auto recorded = steps();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].step_type, "tool_call");
    EXPECT_EQ(recorded[1].step_type, "compaction");
    EXPECT_TRUE(logs.contains(log::Level::Error, runs::kRecorderLogTarget,
                              "STEP_RECORD_FAIL tool_result session=" + session_.to_string()))
        << logs.dump();

    // A session that does not exist: every write fails and is logged, and the
    // error message still reaches the run.
    auto missing = Uuid::new_v4();
    message = record({events::Error{"boom"}, events::Done{1, 1, 0, 0, "end_turn"}}, missing);
    EXPECT_EQ(message, "boom");
    EXPECT_TRUE(logs.contains(log::Level::Error, "orvel_backend::agent::recorder",
                              "STEP_RECORD_FAIL error session=" + missing.to_string()))
        << logs.dump();
    EXPECT_TRUE(logs.contains(log::Level::Error, "orvel_backend::agent::recorder",
                              "STEP_RECORD_FAIL assistant_message session=" + missing.to_string()))
        << logs.dump();
}

}  // namespace
