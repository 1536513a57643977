#pragma once

// What the next turn of a conversation sends: the user's notes, the hand-made
// final summary and its mode, the trailing window and its two switches, one
// message's inclusion override, and a fresh automatic summary made by the
// conversation's own model. Every route answers 404 "not found" for a
// conversation that is missing or another user's.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kNothingToSummarize = "nothing to summarize: conversation has no messages";
inline constexpr std::string_view kDefaultNRange = "default_n must be between 0 and 1000";

// PATCH /api/agent/conversations/{id}/summary: 204.
Result<http::Response> patch_summary(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/context-config: 204.
Result<http::Response> patch_context_config(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/messages/{message_id}/include: 204;
// true or false sets the override, null or absent removes it.
Result<http::Response> patch_message_include(http::Request& request, const AppState& state);
// POST /api/agent/conversations/{id}/summary/regenerate: the next-turn
// context once the new summary is stored. The body is optional.
Result<http::Response> regenerate_summary(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
