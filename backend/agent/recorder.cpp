#include "agent/recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/agent_session_service.hpp"
#include "core/log.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::recorder {
namespace {

namespace sessions = services::agent_session_service;

constexpr auto kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// The turn's counts are unsigned 32-bit while the step columns are signed: a
// count past the column's range is kept at its largest value rather than
// losing the step.
std::int32_t token_count(const nlohmann::json& event, const char* key) {
    auto found = event.find(key);
    if (found == event.end() || !found->is_number_integer()) return 0;
    if (found->is_number_unsigned())
        return static_cast<std::int32_t>(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMaxInt32));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(found->get<std::int64_t>(), 0, kMaxInt32));
}

// A count written into the compaction line and object as the event gave it.
nlohmann::json count_value(const nlohmann::json& event, const char* key) {
    auto found = event.find(key);
    if (found == event.end() || !found->is_number_integer()) return 0;
    return *found;
}

std::string text(const nlohmann::json& event, const char* key) {
    auto found = event.find(key);
    return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> optional_text(const nlohmann::json& event, const char* key) {
    auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Whole milliseconds since the pending tool call, which this result consumes.
std::optional<std::int32_t> take_duration(PendingToolCallStart& pending) {
    if (!pending) return std::nullopt;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *pending);
    pending.reset();
    return static_cast<std::int32_t>(std::min<std::int64_t>(elapsed.count(), kMaxInt32));
}

// The new step's id, or none after logging "STEP_RECORD_FAIL <label>".
std::optional<Uuid> append(const db::Pool& pool, const sessions::NewStep& step, std::string_view label) {
    auto appended = sessions::append_step(pool, step);
    if (appended) return appended->step_id;
    log::error(kLogTarget, "STEP_RECORD_FAIL {} session={} err={}", label, step.session_id.to_string(),
               appended.error().fmt());
    return std::nullopt;
}

void attach_tool_use_id(const db::Pool& pool, const Uuid& session_id, const Uuid& step_id,
                        const std::string& tool_use_id, std::string_view label) {
    auto attached = sessions::set_step_tool_use_id(pool, step_id, tool_use_id);
    if (!attached)
        log::warn(kLogTarget, "STEP_ATTACH_TOOL_USE_ID_FAIL {} session={} err={}", label,
                  session_id.to_string(), attached.error().fmt());
}

void record_tool_call(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event,
                      PendingToolCallStart& pending) {
    pending = std::chrono::steady_clock::now();
    auto input = event.find("input");
    auto step_id = append(pool,
                          {.session_id = session_id,
                           .step_type = "tool_call",
                           .tool_name = text(event, "name"),
                           .tool_input = input != event.end() ? *input : nlohmann::json(nullptr)},
                          "tool_call");
    if (step_id) attach_tool_use_id(pool, session_id, *step_id, text(event, "id"), "tool_call");
}

void record_tool_result(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event,
                        PendingToolCallStart& pending) {
    auto duration = take_duration(pending);
    auto is_error = event.find("is_error");
    nlohmann::json output = {
        {"content", text(event, "content")},
        {"is_error", is_error != event.end() && is_error->is_boolean() && is_error->get<bool>()}};
    auto step_id = append(pool,
                          {.session_id = session_id,
                           .step_type = "tool_result",
                           .tool_output = std::move(output),
                           .duration_ms = duration},
                          "tool_result");
    if (step_id) attach_tool_use_id(pool, session_id, *step_id, text(event, "tool_use_id"), "tool_result");
}

void record_done(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event) {
    auto step_id = append(pool,
                          {.session_id = session_id,
                           .step_type = "assistant_message",
                           .input_tokens = token_count(event, "total_input_tokens"),
                           .output_tokens = token_count(event, "total_output_tokens")},
                          "assistant_message");
    auto stop_reason = optional_text(event, "last_stop_reason");
    if (!step_id || !stop_reason) return;
    auto attached = sessions::set_step_stop_reason(pool, *step_id, *stop_reason);
    if (!attached)
        log::warn(kLogTarget, "STEP_ATTACH_STOP_REASON_FAIL session={} err={}", session_id.to_string(),
                  attached.error().fmt());
}

void record_compaction(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event) {
    auto before = count_value(event, "messages_before");
    auto after = count_value(event, "messages_after");
    auto saved = count_value(event, "estimated_tokens_saved");
    auto line = fmt::format("Compacted {}\u2192{} messages (~{} tokens saved)", before.dump(), after.dump(),
                            saved.dump());
    append(pool,
           {.session_id = session_id,
            .step_type = "compaction",
            .tool_output = nlohmann::json{{"estimated_tokens_saved", saved},
                                          {"messages_after", after},
                                          {"messages_before", before}},
            .content = std::move(line)},
           "compaction");
}

void record_subagent_usage(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event) {
    append(pool,
           {.session_id = session_id,
            .step_type = "subagent_model_usage",
            .tool_name = text(event, "tool_name"),
            .tool_output =
                nlohmann::json{{"model", text(event, "model")}, {"tool_use_id", text(event, "tool_use_id")}},
            .input_tokens = token_count(event, "input_tokens"),
            .output_tokens = token_count(event, "output_tokens")},
           "subagent_model_usage");
}

}  // namespace

void record_event(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event,
                  PendingToolCallStart& pending_tool_call_start) {
    if (!event.is_object()) return;
    auto type = text(event, "type");
    if (type == "tool_call") {
        record_tool_call(pool, session_id, event, pending_tool_call_start);
    } else if (type == "tool_result") {
        record_tool_result(pool, session_id, event, pending_tool_call_start);
    } else if (type == "done") {
        record_done(pool, session_id, event);
    } else if (type == "error") {
        append(pool, {.session_id = session_id, .step_type = "error", .content = text(event, "message")},
               "error");
    } else if (type == "compaction") {
        record_compaction(pool, session_id, event);
    } else if (type == "subagent_model_usage") {
        record_subagent_usage(pool, session_id, event);
    }
}

void persist_turn_messages(const db::Pool& pool, const Uuid& session_id,
                           const std::vector<llm_core::Message>& messages,
                           std::vector<std::optional<Uuid>>& stored_ids, std::size_t first) {
    stored_ids.resize(std::max(stored_ids.size(), messages.size()));
    for (std::size_t index = first; index < messages.size(); ++index) {
        if (stored_ids[index]) continue;
        const auto& message = messages[index];
        auto content = nlohmann::json::array();
        auto tool_calls = nlohmann::json::array();
        for (const auto& block : message.content) {
            nlohmann::json value;
            llm_core::to_json(value, block);
            if (block.get_if<llm_core::ToolUseBlock>()) tool_calls.push_back(value);
            content.push_back(std::move(value));
        }
        auto saved = sessions::save_message(
            pool, {.session_id = session_id,
                   .role = std::string(llm_core::role_text(message.role)),
                   .content = std::move(content),
                   .tool_calls = tool_calls.empty() ? std::nullopt : std::optional(std::move(tool_calls))});
        if (saved) {
            stored_ids[index] = saved->message_id;
        } else {
            log::error(kLogTarget, "save_message failed for session={} idx={}: {}", session_id.to_string(),
                       index, saved.error().fmt());
        }
    }
}

}  // namespace orvel_backend::agent::recorder
