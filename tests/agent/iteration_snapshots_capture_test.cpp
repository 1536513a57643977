// The loop's side of iteration snapshots on a real PostgreSQL: the pre-call
// row and the event that announces it, estimates included; no row without a
// conversation or with its capture switched off; the detached completion.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/agent_iteration_snapshot_service.hpp"
#include "agent/agent_session_service.hpp"
#include "agent/iteration_snapshots.hpp"
#include "session_fixture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
namespace snapshots = services::agent_iteration_snapshot_service;
namespace sessions = services::agent_session_service;

class SnapshotCapture : public agent_test::SessionDatabase {
protected:

    static iteration_snapshots::PreCall call() {
        iteration_snapshots::PreCall call;
        call.iteration = 2;
        call.model = "";
        call.system_prompt = "\u00e9";  // two bytes
        call.messages = {llm_core::Message::user_text("hello"), llm_core::Message::assistant_text("hi")};
        call.tools = {{"read_file", "Reads a file", nlohmann::json{{"type", "object"}}}};
        call.within_turn_cache_index = -1;
        call.collapsed_blocks = 3;
        return call;
    }

};

TEST_F(SnapshotCapture, WritesTheRowAndAnnouncesItWithItsEstimates) {
    auto capture = iteration_snapshots::decide_capture(pool(), session_);
    ASSERT_TRUE(capture.is_enabled);
    auto event = iteration_snapshots::capture_pre_call(pool(), capture, call());
    ASSERT_TRUE(event);

    auto row = snapshots::get_snapshot(pool(), event->snapshot_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->turn_id, capture.turn_id);
    EXPECT_EQ(event->turn_id, capture.turn_id);
    EXPECT_EQ((*row)->iteration, 2);
    EXPECT_EQ((*row)->model, "");
    EXPECT_EQ(event->est_system_tokens, 1u) << "2 bytes / 3.5 rounds to 1";
    EXPECT_EQ(static_cast<std::uint32_t>((*row)->est_total_tokens), event->est_total_tokens);
    EXPECT_EQ(event->message_count, 2u);
    EXPECT_EQ(event->collapsed_blocks, 3u);
    EXPECT_EQ(event->cache_checkpoint_index, std::nullopt);
    EXPECT_EQ(event->within_turn_cache_index, -1);

    iteration_snapshots::complete_detached(pool(), event->snapshot_id, {120, 30, 0, 7}, "end_turn");
    // The completion runs beside the test; wait for its row change, not for a time.
    std::string completed;
    for (int attempt = 0; attempt < 600 && completed != "t"; ++attempt) {
        completed =
            value("SELECT completed_at IS NOT NULL FROM agent_iteration_snapshots WHERE snapshot_id = $1",
                  event->snapshot_id);
        if (completed != "t") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(completed, "t");
    EXPECT_EQ(
        value("SELECT actual_input_tokens || '/' || actual_cache_read_tokens || '/' || stop_reason FROM "
              "agent_iteration_snapshots WHERE snapshot_id = $1",
              event->snapshot_id),
        "120/7/end_turn");

    auto done = iteration_snapshots::completion_event(event->snapshot_id, 2, {120, 30, 0, 7}, "end_turn");
    EXPECT_EQ(write_event(done).value(),
              "{\"type\":\"context_snapshot_complete\",\"snapshot_id\":\"" + event->snapshot_id.to_string() +
                  "\",\"iteration\":2,\"actual_input_tokens\":120,\"actual_output_tokens\":30,"
                  "\"actual_cache_creation_tokens\":0,\"actual_cache_read_tokens\":7,\"stop_reason\":\"end_"
                  "turn\"}");
}

TEST_F(SnapshotCapture, NoConversationOrSwitchedOffMeansNoRow) {
    auto without_session = iteration_snapshots::decide_capture(pool(), std::nullopt);
    EXPECT_FALSE(without_session.is_enabled);
    EXPECT_FALSE(iteration_snapshots::capture_pre_call(pool(), without_session, call()));

    sql("UPDATE agent_sessions SET capture_snapshots = FALSE WHERE session_id = $1", session_);
    auto switched_off = iteration_snapshots::decide_capture(pool(), session_);
    EXPECT_FALSE(switched_off.is_enabled);
    EXPECT_FALSE(iteration_snapshots::capture_pre_call(pool(), switched_off, call()));
    EXPECT_EQ(value("SELECT count(*) FROM agent_iteration_snapshots"), "0");
}

}  // namespace
