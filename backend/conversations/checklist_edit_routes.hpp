#pragma once

// The user's edits of a conversation's checklist: adding an item (at the end
// or right after another) and changing an item's text, place or both. Items
// added here start pending and name no tool call; status changes are the
// agent's. Each success announces checklist_changed on the conversation's
// stream once stored.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kChecklistPatchEmpty =
    "PATCH body must include at least one of `text` or `position`.";

// POST /api/agent/conversations/{id}/checklist: 200 with the new item.
Result<http::Response> create_checklist_item(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/checklist/{item_id}: 200 with the item.
Result<http::Response> update_checklist_item(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
