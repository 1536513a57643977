#pragma once

// A conversation's checklist (table agent_session_checklist_items): the plan
// the agent keeps with its checklist tools and the user edits by hand. Every
// operation is scoped to one session; an item of another session is missing.
//
// Writes that read before they write (adding, starting, moving) hold a
// per-session lock for their transaction, so the cap of active items and the
// single in-progress item hold also when a turn and a handler write at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::models {

struct ChecklistItem {
    Uuid item_id;
    Uuid session_id;
    std::int32_t position = 0;
    std::string text;
    std::string status;
    std::optional<std::string> triggering_tool_call_id;
    std::chrono::sys_time<std::chrono::microseconds> created_at{};
    std::chrono::sys_time<std::chrono::microseconds> updated_at{};
};
MORVEX_RECORD(ChecklistItem);

}  // namespace orvel_backend::models

namespace orvel_backend::services::checklist_service {

using models::ChecklistItem;

inline constexpr int kActiveCap = 20;
inline constexpr std::size_t kTextMax = 200;

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusSkipped = "skipped";

struct ClosedCounts {
    std::int64_t completed = 0;
    std::int64_t skipped = 0;
};

// Every item, by position then creation.
Result<std::vector<ChecklistItem>> list_items(const db::Pool& pool, const Uuid& session_id);
// The pending and in-progress items only, same order: the loop's block.
Result<std::vector<ChecklistItem>> list_items_for_session(const db::Pool& pool, const Uuid& session_id);
Result<ClosedCounts> count_closed_items(const db::Pool& pool, const Uuid& session_id);

// Appends the item, or places it right after `after_id`, shifting the later
// ones. Conflict when the session already has kActiveCap active items.
Result<ChecklistItem> add_item(const db::Pool& pool, const Uuid& session_id, std::string_view text,
                               const std::optional<Uuid>& after_id,
                               const std::optional<std::string>& triggering_tool_call_id);
// Makes this the one in-progress item; the previous one goes back to pending.
Result<ChecklistItem> set_in_progress(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id);
Result<ChecklistItem> set_item_status(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                      std::string_view status);
Result<ChecklistItem> complete_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id);
Result<ChecklistItem> skip_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id);
Result<ChecklistItem> update_item_text(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                       std::string_view text);
// The requested position is clamped to the list; the items in between shift.
Result<ChecklistItem> move_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                std::int32_t position);
// Leaves a gap in the positions.
Result<void> delete_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id);

}  // namespace orvel_backend::services::checklist_service
