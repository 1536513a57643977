#pragma once

// What the model was shown at one iteration of a turn, as the snapshot reads
// answer it: the whole row, and the list form without the large payloads.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

struct ContextSnapshot {
    Uuid snapshot_id;
    Uuid session_id;
    Uuid turn_id;
    std::int32_t iteration = 0;
    UtcTime captured_at;
    std::string model;
    std::string system_prompt;
    nlohmann::json messages;
    nlohmann::json tools_digest;
    // Present only where the tool definitions changed since the session's
    // previous snapshot.
    std::optional<nlohmann::json> tools_full;
    std::optional<std::int32_t> cache_checkpoint_index;
    std::optional<std::int32_t> within_turn_cache_index;
    std::int32_t est_system_tokens = 0;
    std::int32_t est_tools_tokens = 0;
    std::int32_t est_messages_tokens = 0;
    std::int32_t est_total_tokens = 0;
    std::int32_t collapsed_blocks = 0;
    std::int32_t collapsed_chars = 0;
    std::optional<std::int32_t> actual_input_tokens;
    std::optional<std::int32_t> actual_output_tokens;
    std::optional<std::int32_t> actual_cache_creation_tokens;
    std::optional<std::int32_t> actual_cache_read_tokens;
    std::optional<std::string> stop_reason;
    std::optional<UtcTime> completed_at;
    std::int16_t capture_version = 1;
};
MORVEX_RECORD(ContextSnapshot);

struct ContextSnapshotSummary {
    Uuid snapshot_id;
    Uuid session_id;
    Uuid turn_id;
    std::int32_t iteration = 0;
    UtcTime captured_at;
    std::string model;
    std::optional<std::int32_t> cache_checkpoint_index;
    std::optional<std::int32_t> within_turn_cache_index;
    std::int32_t est_system_tokens = 0;
    std::int32_t est_tools_tokens = 0;
    std::int32_t est_messages_tokens = 0;
    std::int32_t est_total_tokens = 0;
    std::int32_t collapsed_blocks = 0;
    std::int32_t collapsed_chars = 0;
    std::optional<std::int32_t> actual_input_tokens;
    std::optional<std::int32_t> actual_output_tokens;
    std::optional<std::int32_t> actual_cache_creation_tokens;
    std::optional<std::int32_t> actual_cache_read_tokens;
    std::optional<std::string> stop_reason;
    std::optional<UtcTime> completed_at;
    std::int16_t capture_version = 1;
    nlohmann::json tools_digest;
};
MORVEX_RECORD(ContextSnapshotSummary);

}  // namespace orvel_backend::models
