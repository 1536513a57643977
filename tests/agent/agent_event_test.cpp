// The JSON form of turn events as the interface reads it: "type" first, the
// fields in their fixed order, nullable fields written as null, `recovery`
// left out when absent.

#include "agent/agent_event.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
using nlohmann::json;

const Uuid kFirst = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kSecond = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");

TEST(AgentEventJson, EveryKindWritesTypeThenItsFieldsInOrder) {
    struct Case {
        AgentEvent event;
        std::string text;
    };
    const Case cases[] = {
        {events::TextDelta{"Hel", 1}, R"({"type":"text_delta","text":"Hel","iteration":1})"},
        {events::ThinkingDelta{"hmm", 2}, R"({"type":"thinking_delta","text":"hmm","iteration":2})"},
        {events::ToolCall{"tu_1", "read_file", json{{"path", "a.txt"}}, 3, 4294967295u},
         R"({"type":"tool_call","id":"tu_1","name":"read_file","input":{"path":"a.txt"},"iteration":3,"estimated_input_tokens":4294967295})"},
        {events::ToolCall{"tu_2", "x", json("a string"), 1, 0},
         R"({"type":"tool_call","id":"tu_2","name":"x","input":"a string","iteration":1,"estimated_input_tokens":0})"},
        {events::ToolResult{"tu_1", "ok", false, 3, 1},
         R"({"type":"tool_result","tool_use_id":"tu_1","content":"ok","is_error":false,"iteration":3,"estimated_output_tokens":1})"},
        {events::ToolResult{"tu_1", "no", true, 3, 1,
                            tool::ScopeRequest{tool::ScopeKind::AddWriteScope, "/p"}},
         R"({"type":"tool_result","tool_use_id":"tu_1","content":"no","is_error":true,"iteration":3,"estimated_output_tokens":1,"recovery":{"kind":"add_write_scope","path":"/p"}})"},
        {events::TurnComplete{2, 10, 20, 30, 40},
         R"({"type":"turn_complete","iteration":2,"input_tokens":10,"output_tokens":20,"cache_creation_input_tokens":30,"cache_read_input_tokens":40})"},
        {events::Done{1, 2, 3, 4, std::nullopt},
         R"({"type":"done","total_input_tokens":1,"total_output_tokens":2,"total_cache_creation_tokens":3,"total_cache_read_tokens":4,"last_stop_reason":null})"},
        {events::Done{5'000'000'000ull, 0, 0, 0, "end_turn"},
         R"({"type":"done","total_input_tokens":5000000000,"total_output_tokens":0,"total_cache_creation_tokens":0,"total_cache_read_tokens":0,"last_stop_reason":"end_turn"})"},
        {events::Error{"Max iterations (5) reached"},
         R"({"type":"error","message":"Max iterations (5) reached"})"},
        {events::Compaction{40, 12, 900},
         R"({"type":"compaction","messages_before":40,"messages_after":12,"estimated_tokens_saved":900})"},
        {events::ContextSnapshot{kFirst, kSecond, 1, 10, 2, 3, 5, 7, 0, std::nullopt, std::nullopt},
         R"({"type":"context_snapshot","snapshot_id":"0f8fad5b-d9cb-469f-a165-70867728950e","turn_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","iteration":1,"est_total_tokens":10,"est_system_tokens":2,"est_tools_tokens":3,"est_messages_tokens":5,"message_count":7,"collapsed_blocks":0,"cache_checkpoint_index":null,"within_turn_cache_index":null})"},
        {events::ContextSnapshot{kFirst, kSecond, 1, 0, 0, 0, 0, 0, 0, -1, 4},
         R"({"type":"context_snapshot","snapshot_id":"0f8fad5b-d9cb-469f-a165-70867728950e","turn_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","iteration":1,"est_total_tokens":0,"est_system_tokens":0,"est_tools_tokens":0,"est_messages_tokens":0,"message_count":0,"collapsed_blocks":0,"cache_checkpoint_index":-1,"within_turn_cache_index":4})"},
        {events::NextTurnContextChanged{"auto_compaction"},
         R"({"type":"next_turn_context_changed","reason":"auto_compaction"})"},
        {events::ContextSnapshotComplete{kFirst, 2, 1, 2, 3, 4, "tool_use"},
         R"({"type":"context_snapshot_complete","snapshot_id":"0f8fad5b-d9cb-469f-a165-70867728950e","iteration":2,"actual_input_tokens":1,"actual_output_tokens":2,"actual_cache_creation_tokens":3,"actual_cache_read_tokens":4,"stop_reason":"tool_use"})"},
        {events::DelegationStarted{"tu_9", kFirst, kSecond, "port it"},
         R"({"type":"delegation_started","tool_use_id":"tu_9","worker_session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","worker_process_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","task_description":"port it"})"},
        {events::DelegationEnded{"tu_9", kFirst, "exhausted"},
         R"({"type":"delegation_ended","tool_use_id":"tu_9","worker_session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","status":"exhausted"})"},
        {events::ToolProgress{"tu_9", "50%"},
         R"({"type":"tool_progress","tool_use_id":"tu_9","message":"50%"})"},
        {events::InterjectionQueued{kFirst, "wait"},
         R"({"type":"interjection_queued","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"wait"})"},
        {events::InterjectionDelivered{kFirst, 3},
         R"({"type":"interjection_delivered","message_id":"0f8fad5b-d9cb-469f-a165-70867728950e","iteration":3})"},
        {events::SideTaskCompleted{kSecond, "done it"},
         R"({"type":"side_task_completed","child_session_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","summary":"done it"})"},
        {events::ChecklistChanged{}, R"({"type":"checklist_changed"})"},
        {events::SubagentModelUsage{"tu_9", "spawn_subagents", "gpt-4o", 100, 7},
         R"({"type":"subagent_model_usage","tool_use_id":"tu_9","tool_name":"spawn_subagents","model":"gpt-4o","input_tokens":100,"output_tokens":7})"},
    };
    bool seen[std::variant_size_v<AgentEvent>] = {};
    for (const auto& [event, text] : cases) {
        seen[event.index()] = true;
        auto written = write_event(event);
        ASSERT_TRUE(written) << text;
        EXPECT_EQ(*written, text);
        EXPECT_EQ(event_data(event), text);
    }
    for (std::size_t index = 0; index < std::size(seen); ++index)
        EXPECT_TRUE(seen[index]) << "kind " << index;
}

TEST(AgentEventJson, UnwritableTextBecomesASerializationErrorEvent) {
    AgentEvent event = events::TextDelta{std::string("bad \xff byte"), 1};
    EXPECT_FALSE(write_event(event));
    auto data = json::parse(event_data(event));
    EXPECT_EQ(data["type"], "error");
    EXPECT_TRUE(data["message"].get<std::string>().starts_with("Serialization error: ")) << data.dump();
    EXPECT_EQ(data.size(), 2u);
}

}  // namespace
