#pragma once

// What the loop does around each model call to keep the context inspector's
// record: decide once per turn whether to capture, write the pre-call row
// (and tell the interface), and complete the row with the provider's counts
// afterwards without making the loop wait for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_event.hpp"
#include "agent/usage_accounting.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::iteration_snapshots {

struct TurnCapture {
    bool is_enabled = false;
    std::optional<Uuid> session_id;
    Uuid turn_id = Uuid::new_v4();  // made whether or not capture is on
};

// Off without a session, when the process switch is off, or as the
// conversation's own flag says.
TurnCapture decide_capture(const db::Pool& pool, const std::optional<Uuid>& session_id);

struct PreCall {
    std::uint32_t iteration = 0;
    std::string model;
    std::string system_prompt;
    std::vector<llm_core::Message> messages;  // as sent: collapsed
    std::vector<llm_core::ToolDefinition> tools;
    std::optional<std::int32_t> cache_checkpoint_index;
    std::optional<std::int32_t> within_turn_cache_index;
    std::uint64_t collapsed_blocks = 0;
    std::uint64_t collapsed_chars = 0;
};

// Writes the row and answers the `context_snapshot` event to send; none when
// capture is off or the insert failed (logged by the service).
std::optional<events::ContextSnapshot> capture_pre_call(const db::Pool& pool, const TurnCapture& capture,
                                                        const PreCall& call);

events::ContextSnapshotComplete completion_event(const Uuid& snapshot_id, std::uint32_t iteration,
                                                 const usage::IterationUsage& usage, std::string stop_reason);

// Completes the row on a thread of its own; nothing waits for it and a
// failure is only logged.
void complete_detached(db::Pool pool, const Uuid& snapshot_id, const usage::IterationUsage& usage,
                       std::string stop_reason);

}  // namespace orvel_backend::agent::iteration_snapshots
