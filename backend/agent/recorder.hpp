#pragma once

// Records a running turn as steps of its session: one call per event of the
// agent loop, in the order the events arrive. Recording is a side effect:
// nothing here fails the turn; a failed write is logged and the recorder goes
// on with the next event.

#include <chrono>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "core/uuid.hpp"

namespace llm_core {
struct Message;
}

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::recorder {

inline constexpr std::string_view kLogTarget = "orvel_backend::agent::recorder";

// When the latest tool call not yet answered by a result was recorded. The
// recording task keeps one for the whole turn, starting empty.
using PendingToolCallStart = std::optional<std::chrono::steady_clock::time_point>;

// `event` is the turn event's JSON form, tagged by "type". Tool calls and
// results, the turn's "done", errors, compactions and sub-agent usage become
// steps; every other event costs no database work.
void record_event(const db::Pool& pool, const Uuid& session_id, const nlohmann::json& event,
                  PendingToolCallStart& pending_tool_call_start);

// Stores the messages from `first` on that have no stored id yet, recording
// each new id in `stored_ids` (parallel to `messages`). A failed save is
// logged and leaves that message without an id; the rest are still saved.
void persist_turn_messages(const db::Pool& pool, const Uuid& session_id,
                           const std::vector<llm_core::Message>& messages,
                           std::vector<std::optional<Uuid>>& stored_ids, std::size_t first);

}  // namespace orvel_backend::agent::recorder
