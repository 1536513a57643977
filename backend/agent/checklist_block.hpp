#pragma once

// The session checklist as a context block at the head of every model call,
// and the rule that hides stored messages carrying nothing but checklist tool
// traffic (the block already states the checklist, so they would only repeat
// stale versions of it).

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "agent/checklist_service.hpp"
#include "agent/context_assembly.hpp"
#include "agent/context_pair.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::checklist_block {

inline constexpr std::string_view kToolName = "checklist_state";
inline constexpr std::string_view kIdPrefix = "checklist_state_";

// add_checklist_item, mark_in_progress, complete_checklist_item, skip_checklist_item.
std::span<const std::string_view> checklist_tool_names();
bool is_checklist_tool(std::string_view name);

// A copy of the session's overrides plus "leave out" for every stored message
// (with an id and no override of its own) that holds only checklist calls or
// their results. An explicit override of the user always wins.
std::unordered_map<Uuid, bool> checklist_only_overrides(std::span<const llm_core::Message> messages,
                                                        std::span<const std::optional<Uuid>> message_ids,
                                                        const std::map<Uuid, bool>& session_overrides);

// The pair for the open items (pending or in progress, in list order).
agentic_loop::ContextPair build_checklist_block(const Uuid& session_id,
                                                std::span<const models::ChecklistItem> open_items,
                                                std::int64_t completed, std::int64_t skipped);

// The loop's step: reads the open items (and, when there are any, the closed
// counts) and inserts the pair. No open item: nothing. A failed read is
// logged and the block left out; it never fails the iteration.
void inject_checklist_block(const db::Pool& pool, const Uuid& session_id,
                            context_assembly::AssembledContext& context);

}  // namespace orvel_backend::agent::checklist_block
