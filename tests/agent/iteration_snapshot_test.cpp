// Iteration snapshots against a real PostgreSQL: the capture decision, the
// tool list stored only when its digest changes (the digest taken over the
// definitions in name order), the owner of a reused list, the post-call
// completion and the reads.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/agent_iteration_snapshot_service.hpp"
#include "agent/agent_session_service.hpp"
#include "core/record.hpp"
#include "support/log_capture.hpp"
#include "session_fixture.hpp"

namespace {

using namespace orvel_backend;
namespace snapshots = services::agent_iteration_snapshot_service;
namespace sessions = services::agent_session_service;
using llm_core::ToolDefinition;
using nlohmann::json;

TEST(CaptureSwitch, OnlyTheFourWordsKeepCaptureOn) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    for (const auto& [value, on] : std::initializer_list<Case>{{std::nullopt, true},
                                                               {" YES ", true},
                                                               {"On", true},
                                                               {"1", true},
                                                               {"true", true},
                                                               {"\ttrue\n", true},
                                                               {"", false},
                                                               {"0", false},
                                                               {"false", false},
                                                               {"no", false},
                                                               {"enabled", false},
                                                               {"\xff\xfe", true}}) {
        EXPECT_EQ(snapshots::capture_switch_from(value), on)
            << "value: '" << value.value_or("<unset>") << "'";
    }
}

ToolDefinition tool(std::string name, json schema = json{{"type", "object"}}) {
    return {.name = std::move(name), .description = "d", .input_schema = std::move(schema)};
}

TEST(ToolsDigest, IsTheSameForTheSameSetInAnyOrderAndChangesWithAnyDefinition) {
    auto digest = snapshots::tools_digest({tool("write_file"), tool("read_file"), tool("list_files")});
    EXPECT_EQ(digest, snapshots::tools_digest({tool("list_files"), tool("write_file"), tool("read_file")}));
    EXPECT_EQ(digest["names"], (json{"list_files", "read_file", "write_file"}));
    EXPECT_EQ(digest["tool_count"], 3);
    EXPECT_TRUE(digest["schema_hash"].is_string());
    EXPECT_GT(digest["tool_chars"].get<int>(), 0);

    auto changed = snapshots::tools_digest(
        {tool("write_file"), tool("read_file", json{{"type", "object"}, {"required", {"path"}}}),
         tool("list_files")});
    EXPECT_NE(changed["schema_hash"], digest["schema_hash"]);
    // Moving text from one definition's end to the next one's start still
    // changes the hash: each definition is closed by its own separator.
    EXPECT_NE(snapshots::tools_digest({tool("ab"), tool("c")})["schema_hash"],
              snapshots::tools_digest({tool("a"), tool("bc")})["schema_hash"]);
}

class IterationSnapshots : public agent_test::SessionDatabase {
protected:

    snapshots::PreCallSnapshot pre_call(const Uuid& turn, int iteration, std::vector<ToolDefinition> tools) {
        auto digest = snapshots::tools_digest(tools);
        return {.session_id = session_,
                .turn_id = turn,
                .iteration = iteration,
                .model = "claude-test",
                .system_prompt = "You help.",
                .messages = {llm_core::Message::user_text("hi")},
                .tools = std::move(tools),
                .tools_digest = std::move(digest),
                .est_system_tokens = 3,
                .est_tools_tokens = 10,
                .est_messages_tokens = 1,
                .est_total_tokens = 14};
    }

    Uuid record(const Uuid& turn, int iteration, std::vector<ToolDefinition> tools) {
        auto id = snapshots::record_pre_call(pool(), pre_call(turn, iteration, std::move(tools)));
        EXPECT_TRUE(id) << id.error().fmt();
        return id ? *id : Uuid::new_v4();
    }

    snapshots::ContextSnapshot get(const Uuid& id) {
        auto snapshot = snapshots::get_snapshot(pool(), id);
        EXPECT_TRUE(snapshot && *snapshot);
        return snapshot && *snapshot ? **snapshot : snapshots::ContextSnapshot{};
    }

    Uuid owner_of(const Uuid& id) {
        auto owner = snapshots::get_tools_owner(pool(), id);
        EXPECT_TRUE(owner && *owner);
        return owner && *owner ? (*owner)->snapshot_id : Uuid::new_v4();
    }

};

TEST_F(IterationSnapshots, CaptureFollowsTheConversationsFlag) {
    support::LogCapture logs;
    EXPECT_TRUE(snapshots::capture_enabled(pool(), session_));
    EXPECT_FALSE(snapshots::capture_enabled(pool(), std::nullopt));
    EXPECT_FALSE(snapshots::capture_enabled(pool(), Uuid::new_v4()));
    sql("UPDATE agent_sessions SET capture_snapshots = FALSE WHERE session_id = $1", session_);
    EXPECT_FALSE(snapshots::capture_enabled(pool(), session_));
    EXPECT_TRUE(logs.events().empty()) << logs.dump();
}

TEST_F(IterationSnapshots, ToolListIsStoredOnlyWhenItChangesAndReusedListsPointToTheirOwner) {
    auto turn = Uuid::new_v4();
    std::vector<ToolDefinition> tools{tool("write_file"), tool("read_file")};
    auto first = record(turn, 1, tools);
    auto second = record(turn, 2, {tools[1], tools[0]});

    auto stored = get(first);
    ASSERT_TRUE(stored.tools_full);
    EXPECT_EQ((*stored.tools_full)[0]["name"], "read_file") << "stored in name order";
    EXPECT_EQ(stored.messages,
              json::array({{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "hi"}}}}}}));
    EXPECT_FALSE(get(second).tools_full);
    EXPECT_EQ(owner_of(second), first);
    EXPECT_EQ(owner_of(first), first);

    auto next_turn = Uuid::new_v4();
    tools.push_back(tool("delete_file"));
    auto changed = record(next_turn, 1, tools);
    auto after = record(next_turn, 2, tools);
    ASSERT_TRUE(get(changed).tools_full);
    EXPECT_EQ(get(changed).tools_full->size(), 3u);
    EXPECT_EQ(owner_of(after), changed);
    EXPECT_EQ(owner_of(second), first) << "earlier snapshots keep their owner";
    EXPECT_FALSE(*snapshots::get_tools_owner(pool(), Uuid::new_v4()));
}

TEST_F(IterationSnapshots, PostCallCompletesTheRowOnce) {
    auto id = record(Uuid::new_v4(), 1, {tool("read_file")});
    auto pending = get(id);
    EXPECT_FALSE(pending.actual_input_tokens || pending.stop_reason || pending.completed_at);

    ASSERT_TRUE(snapshots::record_post_call(
        pool(), id,
        {.input_tokens = 120, .output_tokens = 30, .cache_creation_tokens = 5, .cache_read_tokens = 900},
        "tool_use"));
    auto done = get(id);
    EXPECT_EQ(done.actual_input_tokens, 120);
    EXPECT_EQ(done.actual_output_tokens, 30);
    EXPECT_EQ(done.actual_cache_creation_tokens, 5);
    EXPECT_EQ(done.actual_cache_read_tokens, 900);
    EXPECT_EQ(done.stop_reason, "tool_use");
    EXPECT_TRUE(done.completed_at);
    EXPECT_EQ(done.capture_version, 1);

    EXPECT_TRUE(snapshots::record_post_call(pool(), Uuid::new_v4(), {}, "end_turn"));
}

TEST_F(IterationSnapshots, ASecondRowForOneIterationIsRefusedAndLogged) {
    auto turn = Uuid::new_v4();
    record(turn, 1, {tool("read_file")});
    support::LogCapture logs;
    auto again = snapshots::record_pre_call(pool(), pre_call(turn, 1, {tool("read_file")}));
    EXPECT_FALSE(again);
    EXPECT_TRUE(logs.contains(log::Level::Warn, snapshots::kLogTarget,
                              "snapshot pre-call insert failed; iteration will be invisible to inspector"))
        << logs.dump();
    EXPECT_EQ(value("SELECT count(*) FROM agent_iteration_snapshots WHERE session_id = $1", session_), "1");
}

TEST_F(IterationSnapshots, ListIsOrderedByTimeThenIterationWithoutTheLargePayloads) {
    auto turn = Uuid::new_v4();
    auto third = record(turn, 3, {tool("a")});
    auto first = record(turn, 1, {tool("a")});
    auto second = record(turn, 2, {tool("a")});
    sql("UPDATE agent_iteration_snapshots SET captured_at = '2026-01-01T00:00:00Z' WHERE session_id = $1",
        session_);

    auto listed = snapshots::list_snapshots(pool(), session_);
    ASSERT_TRUE(listed) << listed.error().fmt();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].snapshot_id, first);
    EXPECT_EQ((*listed)[1].snapshot_id, second);
    EXPECT_EQ((*listed)[2].snapshot_id, third);

    auto text = record::write((*listed)[0]);
    auto written = json::parse(text);
    EXPECT_EQ(written.size(), 22u);
    EXPECT_FALSE(written.contains("messages") || written.contains("tools_full") ||
                 written.contains("system_prompt"));
    EXPECT_EQ(text.rfind("\"tools_digest\""), text.find("\"tools_digest\""));
    EXPECT_GT(text.find("\"tools_digest\""), text.find("\"capture_version\""));
    EXPECT_EQ(written["captured_at"], "2026-01-01T00:00:00Z");

    sql("DELETE FROM agent_sessions WHERE session_id = $1", session_);
    EXPECT_TRUE(snapshots::list_snapshots(pool(), session_)->empty());
}

}  // namespace
