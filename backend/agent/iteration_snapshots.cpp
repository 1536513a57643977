#include "agent/iteration_snapshots.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "agent/agent_iteration_snapshot_service.hpp"
#include "agent/prompt_builder.hpp"

namespace orvel_backend::agent::iteration_snapshots {

namespace {

namespace service = services::agent_iteration_snapshot_service;

// Estimates are shown as 32-bit counts; an oversized one saturates rather
// than wrapping into a small, misleading number.
std::uint32_t as_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}
std::int32_t as_column(std::uint64_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

service::IterationActuals actuals_of(const usage::IterationUsage& usage) {
    return {as_column(usage.input_tokens), as_column(usage.output_tokens),
            as_column(usage.cache_creation_input_tokens), as_column(usage.cache_read_input_tokens)};
}

}  // namespace

TurnCapture decide_capture(const db::Pool& pool, const std::optional<Uuid>& session_id) {
    TurnCapture capture;
    capture.session_id = session_id;
    capture.is_enabled = session_id && service::capture_enabled(pool, session_id);
    return capture;
}

std::optional<events::ContextSnapshot> capture_pre_call(const db::Pool& pool, const TurnCapture& capture,
                                                        const PreCall& call) {
    if (!capture.is_enabled || !capture.session_id) return std::nullopt;
    auto sizes = prompt::message_char_count(call.system_prompt, call.tools, call.messages);
    auto system_tokens = prompt::estimate_tokens(sizes.system_chars);
    auto tools_tokens = prompt::estimate_tokens(sizes.tool_chars);
    auto messages_tokens = prompt::estimate_tokens(sizes.message_chars);
    // One rounding of the sum, so it can differ by one from the sum of the three.
    auto total_tokens = prompt::estimate_tokens(sizes.system_chars + sizes.tool_chars + sizes.message_chars);

    service::PreCallSnapshot row;
    row.session_id = *capture.session_id;
    row.turn_id = capture.turn_id;
    row.iteration = as_column(call.iteration);
    row.model = call.model;
    row.system_prompt = call.system_prompt;
    row.messages = call.messages;
    row.tools = call.tools;
    row.tools_digest = service::tools_digest(call.tools);
    row.cache_checkpoint_index = call.cache_checkpoint_index;
    row.within_turn_cache_index = call.within_turn_cache_index;
    row.est_system_tokens = as_column(system_tokens);
    row.est_tools_tokens = as_column(tools_tokens);
    row.est_messages_tokens = as_column(messages_tokens);
    row.est_total_tokens = as_column(total_tokens);
    row.collapsed_blocks = as_column(call.collapsed_blocks);
    row.collapsed_chars = as_column(call.collapsed_chars);
    auto snapshot_id = service::record_pre_call(pool, row);
    if (!snapshot_id) return std::nullopt;

    return events::ContextSnapshot{*snapshot_id,
                                   capture.turn_id,
                                   call.iteration,
                                   as_u32(total_tokens),
                                   as_u32(system_tokens),
                                   as_u32(tools_tokens),
                                   as_u32(messages_tokens),
                                   as_u32(sizes.message_count),
                                   as_u32(call.collapsed_blocks),
                                   call.cache_checkpoint_index,
                                   call.within_turn_cache_index};
}

events::ContextSnapshotComplete completion_event(const Uuid& snapshot_id, std::uint32_t iteration,
                                                 const usage::IterationUsage& usage,
                                                 std::string stop_reason) {
    return {snapshot_id,
            iteration,
            usage.input_tokens,
            usage.output_tokens,
            usage.cache_creation_input_tokens,
            usage.cache_read_input_tokens,
            std::move(stop_reason)};
}

void complete_detached(db::Pool pool, const Uuid& snapshot_id, const usage::IterationUsage& usage,
                       std::string stop_reason) {
    std::thread([pool = std::move(pool), snapshot_id, actuals = actuals_of(usage),
                 stop_reason = std::move(stop_reason)] {
        // The service logs a failure; nobody else is told.
        (void)service::record_post_call(pool, snapshot_id, actuals, stop_reason);
    }).detach();
}

}  // namespace orvel_backend::agent::iteration_snapshots
