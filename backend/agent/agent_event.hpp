#pragma once

// The events of a running turn as the interface sees them: the loop, its
// tools and the conversation controls send these, the session stream fans
// them out, and the stream endpoint writes each as one JSON object. The JSON
// form is a format shared with the interface, so every kind writes "type"
// first and then its fields in a fixed order; a nullable field is always
// written (as null), only `recovery` is left out when absent.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/tool.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::agent {

namespace events {

struct TextDelta {
    std::string text;
    std::uint32_t iteration = 0;
};

struct ThinkingDelta {
    std::string text;
    std::uint32_t iteration = 0;
};

struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json input;  // written as the JSON it is, never as a string holding JSON
    std::uint32_t iteration = 0;
    std::uint32_t estimated_input_tokens = 0;
};

struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    std::uint32_t iteration = 0;
    std::uint32_t estimated_output_tokens = 0;
    // The access the tool asked for; lets the interface offer to grant it and replay.
    std::optional<tool::ScopeRequest> recovery = std::nullopt;
};

// Usage of one model call as the provider reported it.
struct TurnComplete {
    std::uint32_t iteration = 0;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    std::uint32_t cache_read_input_tokens = 0;
};

// The turn's sums. 64-bit so that a long turn's totals (and the spend caps
// compared against them) can never wrap.
struct Done {
    std::uint64_t total_input_tokens = 0;
    std::uint64_t total_output_tokens = 0;
    std::uint64_t total_cache_creation_tokens = 0;
    std::uint64_t total_cache_read_tokens = 0;
    std::optional<std::string> last_stop_reason = std::nullopt;
};

struct Error {
    std::string message;
};

struct Compaction {
    std::uint64_t messages_before = 0;
    std::uint64_t messages_after = 0;
    std::uint32_t estimated_tokens_saved = 0;
};

struct ContextSnapshot {
    Uuid snapshot_id;
    Uuid turn_id;
    std::uint32_t iteration = 0;
    std::uint32_t est_total_tokens = 0;
    std::uint32_t est_system_tokens = 0;
    std::uint32_t est_tools_tokens = 0;
    std::uint32_t est_messages_tokens = 0;
    std::uint32_t message_count = 0;
    std::uint32_t collapsed_blocks = 0;
    std::optional<std::int32_t> cache_checkpoint_index = std::nullopt;
    std::optional<std::int32_t> within_turn_cache_index = std::nullopt;
};

struct NextTurnContextChanged {
    std::string reason;
};

struct ContextSnapshotComplete {
    Uuid snapshot_id;
    std::uint32_t iteration = 0;
    std::uint32_t actual_input_tokens = 0;
    std::uint32_t actual_output_tokens = 0;
    std::uint32_t actual_cache_creation_tokens = 0;
    std::uint32_t actual_cache_read_tokens = 0;
    std::string stop_reason;
};

struct DelegationStarted {
    std::string tool_use_id;
    Uuid worker_session_id;
    Uuid worker_process_id;
    std::string task_description;
};

struct DelegationEnded {
    std::string tool_use_id;
    Uuid worker_session_id;
    std::string status;  // "success", "exhausted" or "error"
};

struct ToolProgress {
    std::string tool_use_id;
    std::string message;
};

struct InterjectionQueued {
    Uuid message_id;
    std::string text;
};

struct InterjectionDelivered {
    Uuid message_id;
    std::uint32_t iteration = 0;
};

struct SideTaskCompleted {
    Uuid child_session_id;
    std::string summary;
};

struct ChecklistChanged {};

struct SubagentModelUsage {
    std::string tool_use_id;
    std::string tool_name;
    std::string model;
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
};

}  // namespace events

// The alternatives in their fixed order; `event_type` names them.
using AgentEvent =
    std::variant<events::TextDelta, events::ThinkingDelta, events::ToolCall, events::ToolResult,
                 events::TurnComplete, events::Done, events::Error, events::Compaction,
                 events::ContextSnapshot, events::NextTurnContextChanged, events::ContextSnapshotComplete,
                 events::DelegationStarted, events::DelegationEnded, events::ToolProgress,
                 events::InterjectionQueued, events::InterjectionDelivered, events::SideTaskCompleted,
                 events::ChecklistChanged, events::SubagentModelUsage>;

// The `type` tag: "text_delta", "thinking_delta", ... "subagent_model_usage".
std::string_view event_type(const AgentEvent& event);

// The event as its JSON object, "type" first, then the fields in order.
nlohmann::ordered_json event_json(const AgentEvent& event);

// The compact JSON text of the event. Fails (internal error) when the event
// cannot be written, e.g. a text that is not valid UTF-8.
Result<std::string> write_event(const AgentEvent& event);

// What a stream sends as the data of the event's server-sent event: its JSON
// text, or, when that cannot be written, an `error` event whose message is
// "Serialization error: " followed by the failure.
std::string event_data(const AgentEvent& event);

}  // namespace orvel_backend::agent
