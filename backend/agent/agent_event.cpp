#include "agent/agent_event.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

namespace orvel_backend::agent {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// One writer per alternative; each adds its fields after "type", in order.
void write_fields(Json& out, const events::TextDelta& event) {
    out["text"] = event.text;
    out["iteration"] = event.iteration;
}
void write_fields(Json& out, const events::ThinkingDelta& event) {
    out["text"] = event.text;
    out["iteration"] = event.iteration;
}
void write_fields(Json& out, const events::ToolCall& event) {
    out["id"] = event.id;
    out["name"] = event.name;
    out["input"] = Json(event.input);
    out["iteration"] = event.iteration;
    out["estimated_input_tokens"] = event.estimated_input_tokens;
}
void write_fields(Json& out, const events::ToolResult& event) {
    out["tool_use_id"] = event.tool_use_id;
    out["content"] = event.content;
    out["is_error"] = event.is_error;
    out["iteration"] = event.iteration;
    out["estimated_output_tokens"] = event.estimated_output_tokens;
    if (event.recovery) out["recovery"] = tool::scope_request_json(*event.recovery);
}
void write_fields(Json& out, const events::TurnComplete& event) {
    out["iteration"] = event.iteration;
    out["input_tokens"] = event.input_tokens;
    out["output_tokens"] = event.output_tokens;
    out["cache_creation_input_tokens"] = event.cache_creation_input_tokens;
    out["cache_read_input_tokens"] = event.cache_read_input_tokens;
}
void write_fields(Json& out, const events::Done& event) {
    out["total_input_tokens"] = event.total_input_tokens;
    out["total_output_tokens"] = event.total_output_tokens;
    out["total_cache_creation_tokens"] = event.total_cache_creation_tokens;
    out["total_cache_read_tokens"] = event.total_cache_read_tokens;
    out["last_stop_reason"] = optional_value(event.last_stop_reason);
}
void write_fields(Json& out, const events::Error& event) {
    out["message"] = event.message;
}
void write_fields(Json& out, const events::Compaction& event) {
    out["messages_before"] = event.messages_before;
    out["messages_after"] = event.messages_after;
    out["estimated_tokens_saved"] = event.estimated_tokens_saved;
}
void write_fields(Json& out, const events::ContextSnapshot& event) {
    out["snapshot_id"] = event.snapshot_id.to_string();
    out["turn_id"] = event.turn_id.to_string();
    out["iteration"] = event.iteration;
    out["est_total_tokens"] = event.est_total_tokens;
    out["est_system_tokens"] = event.est_system_tokens;
    out["est_tools_tokens"] = event.est_tools_tokens;
    out["est_messages_tokens"] = event.est_messages_tokens;
    out["message_count"] = event.message_count;
    out["collapsed_blocks"] = event.collapsed_blocks;
    out["cache_checkpoint_index"] = optional_value(event.cache_checkpoint_index);
    out["within_turn_cache_index"] = optional_value(event.within_turn_cache_index);
}
void write_fields(Json& out, const events::NextTurnContextChanged& event) {
    out["reason"] = event.reason;
}
void write_fields(Json& out, const events::ContextSnapshotComplete& event) {
    out["snapshot_id"] = event.snapshot_id.to_string();
    out["iteration"] = event.iteration;
    out["actual_input_tokens"] = event.actual_input_tokens;
    out["actual_output_tokens"] = event.actual_output_tokens;
    out["actual_cache_creation_tokens"] = event.actual_cache_creation_tokens;
    out["actual_cache_read_tokens"] = event.actual_cache_read_tokens;
    out["stop_reason"] = event.stop_reason;
}
void write_fields(Json& out, const events::DelegationStarted& event) {
    out["tool_use_id"] = event.tool_use_id;
    out["worker_session_id"] = event.worker_session_id.to_string();
    out["worker_process_id"] = event.worker_process_id.to_string();
    out["task_description"] = event.task_description;
}
void write_fields(Json& out, const events::DelegationEnded& event) {
    out["tool_use_id"] = event.tool_use_id;
    out["worker_session_id"] = event.worker_session_id.to_string();
    out["status"] = event.status;
}
void write_fields(Json& out, const events::ToolProgress& event) {
    out["tool_use_id"] = event.tool_use_id;
    out["message"] = event.message;
}
void write_fields(Json& out, const events::InterjectionQueued& event) {
    out["message_id"] = event.message_id.to_string();
    out["text"] = event.text;
}
void write_fields(Json& out, const events::InterjectionDelivered& event) {
    out["message_id"] = event.message_id.to_string();
    out["iteration"] = event.iteration;
}
void write_fields(Json& out, const events::SideTaskCompleted& event) {
    out["child_session_id"] = event.child_session_id.to_string();
    out["summary"] = event.summary;
}
void write_fields(Json&, const events::ChecklistChanged&) {}
void write_fields(Json& out, const events::SubagentModelUsage& event) {
    out["tool_use_id"] = event.tool_use_id;
    out["tool_name"] = event.tool_name;
    out["model"] = event.model;
    out["input_tokens"] = event.input_tokens;
    out["output_tokens"] = event.output_tokens;
}

// Indexed like the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<AgentEvent>> kEventTypes{
    "text_delta",
    "thinking_delta",
    "tool_call",
    "tool_result",
    "turn_complete",
    "done",
    "error",
    "compaction",
    "context_snapshot",
    "next_turn_context_changed",
    "context_snapshot_complete",
    "delegation_started",
    "delegation_ended",
    "tool_progress",
    "interjection_queued",
    "interjection_delivered",
    "side_task_completed",
    "checklist_changed",
    "subagent_model_usage",
};

}  // namespace

std::string_view event_type(const AgentEvent& event) {
    return kEventTypes[event.index()];
}

nlohmann::ordered_json event_json(const AgentEvent& event) {
    Json out = Json::object();
    out["type"] = event_type(event);
    std::visit([&](const auto& alternative) { write_fields(out, alternative); }, event);
    return out;
}

Result<std::string> write_event(const AgentEvent& event) {
    try {
        return event_json(event).dump();
    } catch (const std::exception& failure) {
        return std::unexpected(AppError::internal(failure.what()));
    }
}

std::string event_data(const AgentEvent& event) {
    auto text = write_event(event);
    if (text) return std::move(*text);
    // The failure text can hold the offending bytes; replace them so the
    // error event itself is always writable.
    Json fallback = Json::object();
    fallback["type"] = "error";
    fallback["message"] = fmt::format("Serialization error: {}", text.error().message());
    return fallback.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orvel_backend::agent
