#pragma once

// The review queue of pending entity changes over HTTP: listing, counting,
// reading, editing, approving and rejecting under
// /api/orchestration/pending-changes, and the approval of one change from
// within a conversation.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::orchestration {

Result<http::Response> list_pending_changes(http::Request& request, const AppState& state);
Result<http::Response> count_pending_changes(http::Request& request, const AppState& state);
Result<http::Response> bulk_pending_changes(http::Request& request, const AppState& state);
Result<http::Response> get_pending_change(http::Request& request, const AppState& state);
Result<http::Response> update_pending_change(http::Request& request, const AppState& state);
Result<http::Response> approve_pending_change(http::Request& request, const AppState& state);
Result<http::Response> reject_pending_change(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration

namespace orvel_backend::routes::agent {

// POST /api/agent/conversations/{id}/approve-change
Result<http::Response> approve_change(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
