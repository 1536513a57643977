// What the turn recorder writes for tool calls is what the tool-call monitor
// reads: calls paired with their results by id, the result's error flag and
// text, its duration, and a call still waiting for its result.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "agent/recorder.hpp"
#include "processes/agent_tables.hpp"
#include "processes/tool_call_monitor_service.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
namespace monitor = services::tool_call_monitor_service;
using Json = nlohmann::json;

class ToolCallRecording : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        // The monitor also looks up workflow names, whose table is not part of this schema yet.
        auto connection = pool().acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)->execute_script(processes_test::kAgentTables));
        user_ = new_user();
        session_ =
            *Uuid::parse(value("INSERT INTO agent_sessions (user_id, title, model, system_prompt) "
                               "VALUES ($1, 'Research', 'm', '') RETURNING session_id",
                               user_));
    }

    void record(const Json& event) { agent::recorder::record_event(pool(), session_, event, pending_); }

    Uuid user_, session_;
    agent::recorder::PendingToolCallStart pending_;
};

TEST_F(ToolCallRecording, TheMonitorReadsRecordedCallsWithTheirResults) {
    record({{"type", "tool_call"}, {"id", "toolu_a"}, {"name", "web_search"}, {"input", {{"query", "x"}}}});
    record({{"type", "tool_result"}, {"tool_use_id", "toolu_a"}, {"content", "3 hits"}, {"is_error", false}});
    record({{"type", "tool_call"}, {"id", "toolu_b"}, {"name", "files__read"}, {"input", {{"path", "/a"}}}});
    record({{"type", "tool_result"},
            {"tool_use_id", "toolu_b"},
            {"content", "no such file"},
            {"is_error", true}});
    record({{"type", "tool_call"}, {"id", "toolu_c"}, {"name", "fetch_url"}, {"input", Json::object()}});

    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    monitor::ToolCallFilter filter;
    filter.since = now - std::chrono::hours(1);
    filter.until = now + std::chrono::hours(1);
    auto window = monitor::list_tool_calls(pool(), user_, filter);
    ASSERT_TRUE(window) << window.error().fmt();
    ASSERT_EQ(window->rows.size(), 3u);

    const auto& searched = window->rows[0];
    EXPECT_EQ(searched.tool_name, "web_search");
    EXPECT_EQ(searched.tool_use_id, "toolu_a");
    EXPECT_EQ(searched.session_title, "Research");
    EXPECT_EQ(searched.arguments, Json({{"query", "x"}}));
    EXPECT_TRUE(searched.has_result);
    EXPECT_EQ(searched.is_error, false);
    EXPECT_EQ(searched.result_content, "3 hits");
    EXPECT_TRUE(searched.duration_ms.has_value());

    const auto& failed = window->rows[1];
    EXPECT_EQ(failed.tool_name, "files__read");
    EXPECT_EQ(failed.is_error, true);
    EXPECT_EQ(failed.result_content, "no such file");

    const auto& waiting = window->rows[2];
    EXPECT_EQ(waiting.tool_name, "fetch_url");
    EXPECT_FALSE(waiting.has_result);
    EXPECT_FALSE(waiting.duration_ms);
    EXPECT_FALSE(waiting.is_error);
    EXPECT_FALSE(waiting.result_content);
}

}  // namespace
