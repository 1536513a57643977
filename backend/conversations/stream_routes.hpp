#pragma once

// A turn's events as server-sent events: one "data: <json>" frame per event,
// a keep-alive comment after 15 seconds of silence (the HTTP layer's), the
// stream ending once the turn's stream is closed. Each client gets its own
// forwarding thread and buffer, so a slow or vanished client never holds the
// turn or the other clients up; a client that goes away does not stop the
// turn.

#include "agent/session_streams.hpp"
#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

// The answer that follows `subscription`: first the events the stream held
// when it was taken (less sub-agent usage events, which only live followers
// see), then the live ones.
http::Response subscribe_stream(orvel_backend::agent::streams::Subscription subscription);

// GET /api/agent/conversations/{id}/stream: follows the running turn from its
// first event; 204 when the conversation has no running turn.
Result<http::Response> get_stream(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
