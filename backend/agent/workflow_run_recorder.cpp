#include "agent/workflow_run_recorder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "agent/agent_session_service.hpp"
#include "agent/recorder.hpp"
#include "core/log.hpp"

namespace orvel_backend::services::unified_workflow_run_service {
namespace {

namespace sessions = agent_session_service;
using Clock = std::chrono::steady_clock;

// Calls not yet answered, by tool-use id: parallel calls are answered in any
// order, so a result is timed from its own call, not from the latest one.
using PendingCalls = std::unordered_map<std::string, Clock::time_point>;

void append_logged(const db::Pool& pool, const sessions::NewStep& step) {
    auto appended = sessions::append_step(pool, step);
    if (!appended)
        log::error(kRecorderLogTarget, "STEP_RECORD_FAIL {} session={} err={}", step.step_type,
                   step.session_id.to_string(), appended.error().fmt());
}

void record_tool_call(const db::Pool& pool, const Uuid& session_id, const agent::events::ToolCall& call,
                      PendingCalls& pending) {
    pending[call.id] = Clock::now();
    append_logged(pool, {.session_id = session_id,
                         .step_type = "tool_call",
                         .tool_name = call.name,
                         .tool_input = call.input});
}

// Whole milliseconds since the result's own call, the low 32 bits of the
// count; none when the call was never seen or was answered already.
std::optional<std::int32_t> take_duration(PendingCalls& pending, const std::string& tool_use_id) {
    auto found = pending.find(tool_use_id);
    if (found == pending.end()) return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - found->second);
    pending.erase(found);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed.count()));
}

void record_tool_result(const db::Pool& pool, const Uuid& session_id, const agent::events::ToolResult& result,
                        PendingCalls& pending) {
    auto duration = take_duration(pending, result.tool_use_id);
    append_logged(pool,
                  {.session_id = session_id,
                   .step_type = "tool_result",
                   .tool_output = nlohmann::json{{"content", result.content}, {"is_error", result.is_error}},
                   .duration_ms = duration});
}

}  // namespace

std::optional<std::string> record_run_events(std::shared_ptr<RunEventChannel> events, db::Pool pool,
                                             Uuid session_id) {
    PendingCalls pending;
    std::optional<std::string> last_error;
    // The turn's finished-turn, error, compaction and sub-agent usage steps
    // are the same in conversations and workflow runs; the chat recorder
    // writes them, and logs a failed write.
    agent::recorder::PendingToolCallStart unused_pending;
    while (auto event = events->receive()) {
        if (const auto* call = std::get_if<agent::events::ToolCall>(&*event)) {
            record_tool_call(pool, session_id, *call, pending);
            continue;
        }
        if (const auto* result = std::get_if<agent::events::ToolResult>(&*event)) {
            record_tool_result(pool, session_id, *result, pending);
            continue;
        }
        const bool is_recorded = std::holds_alternative<agent::events::Done>(*event) ||
                                 std::holds_alternative<agent::events::Error>(*event) ||
                                 std::holds_alternative<agent::events::Compaction>(*event) ||
                                 std::holds_alternative<agent::events::SubagentModelUsage>(*event);
        if (!is_recorded) continue;
        agent::recorder::record_event(pool, session_id, nlohmann::json(agent::event_json(*event)),
                                      unused_pending);
        // The run reports the error even when its step could not be written.
        if (const auto* error = std::get_if<agent::events::Error>(&*event)) last_error = error->message;
    }
    return last_error;
}

}  // namespace orvel_backend::services::unified_workflow_run_service
