#pragma once

// Steering a running turn from outside it: stopping it, and adding a user
// message that the loop takes at its next model call.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kInterjectionEmpty = "text is empty";
inline constexpr std::string_view kNoRunningTurn = "no running turn — use POST /message";

// POST /api/agent/conversations/{id}/stop: 204 whether a turn ran or not.
// Waits until the stopped turn has stored what it produced, so a reader that
// follows the answer finds the partial reply.
Result<http::Response> stop_conversation(http::Request& request, const AppState& state);

// POST /api/agent/conversations/{id}/interject: stores the text as a queued
// interjection, hands its id to the running turn and announces it on the
// conversation's stream. Plain-text 400 kInterjectionEmpty and 409
// kNoRunningTurn; nothing is stored then.
Result<http::Response> interject(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
