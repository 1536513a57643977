#pragma once

// Snapshots of what the model was shown at each iteration of a turn: written
// just before the call, completed with the provider's counts after it, and
// read by the conversation's context inspector. Capturing never fails a turn:
// the writes log their own failures and the loop goes on without a snapshot.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/iteration_snapshot_records.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::agent_iteration_snapshot_service {

using models::ContextSnapshot;
using models::ContextSnapshotSummary;

inline constexpr std::string_view kLogTarget = "orvel_backend::agent::snapshots";
inline constexpr const char* kCaptureVariable = "ORVEL_CAPTURE_CONTEXT_SNAPSHOTS";

// The process switch for a value of the variable (none: unset). Only "1",
// "true", "yes" and "on", trimmed and in any letter case, keep capture on.
bool capture_switch_from(const std::optional<std::string>& value);

// Whether this turn is captured: the process switch (read once per process),
// then the conversation's own flag. A turn without a conversation, a missing
// conversation and a failed read (logged) all give no.
bool capture_enabled(const db::Pool& pool, const std::optional<Uuid>& session_id);

// The digest of a call's tool definitions, taken in name order so that the
// same set always gives the same digest whatever order it was built in:
// tool_count, tool_chars (the length of their JSON texts), names and
// schema_hash (a 64-bit hash of each definition's JSON text followed by one
// 0xFF byte, as decimal text).
nlohmann::json tools_digest(const std::vector<llm_core::ToolDefinition>& definitions);

struct PreCallSnapshot {
    Uuid session_id{};
    Uuid turn_id{};
    std::int32_t iteration = 0;
    std::string model{};
    std::string system_prompt{};
    std::vector<llm_core::Message> messages{};
    std::vector<llm_core::ToolDefinition> tools{};
    nlohmann::json tools_digest{};
    std::optional<std::int32_t> cache_checkpoint_index{};
    std::optional<std::int32_t> within_turn_cache_index{};
    std::int32_t est_system_tokens = 0;
    std::int32_t est_tools_tokens = 0;
    std::int32_t est_messages_tokens = 0;
    std::int32_t est_total_tokens = 0;
    std::int32_t collapsed_blocks = 0;
    std::int32_t collapsed_chars = 0;
};

struct IterationActuals {
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    std::int32_t cache_creation_tokens = 0;
    std::int32_t cache_read_tokens = 0;
};

// The new snapshot's id. The full tool list is stored (in name order) only
// when the digest's schema_hash differs from the session's newest snapshot.
Result<Uuid> record_pre_call(const db::Pool& pool, const PreCallSnapshot& snapshot);
// A snapshot that no longer exists is no error.
Result<void> record_post_call(const db::Pool& pool, const Uuid& snapshot_id, const IterationActuals& actuals,
                              std::string_view stop_reason);

// Oldest first; snapshots captured at the same moment by iteration.
Result<std::vector<ContextSnapshotSummary>> list_snapshots(const db::Pool& pool, const Uuid& session_id);
Result<std::optional<ContextSnapshot>> get_snapshot(const db::Pool& pool, const Uuid& snapshot_id);
// The snapshot whose tool list was in force for the given one: the latest of
// its session, not later than it, that stored a list (itself when it did).
Result<std::optional<ContextSnapshot>> get_tools_owner(const db::Pool& pool, const Uuid& snapshot_id);

}  // namespace orvel_backend::services::agent_iteration_snapshot_service
