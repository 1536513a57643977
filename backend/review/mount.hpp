#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::review {
// The pending entity change queue under /api/orchestration/pending-changes and
// the approval of a change from a conversation.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::review
