#pragma once

// POST /api/agent/conversations/{id}/message: prepares a turn for the posted
// message and answers with that turn's event stream. The body itself stores
// only the queued process; the message, its step and everything the turn
// produces are stored by the turn runner. A message posted while a turn of
// the same conversation runs starts a second turn beside it.

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

// The turn's allowed read or write roots: the request's non-empty roots,
// each admitted only inside the user's grants of that kind (a root outside
// them is a 400 naming it); no roots when the user has no grants or the
// server runs in cloud mode.
Result<std::vector<std::filesystem::path>> message_roots(const AppState& state, UserId user, bool is_write,
                                                         const std::vector<std::string>& requested);

// `request_pool` is the pool of the connection the request was routed to:
// the lookups of entity types, rows and templates and the turn's tools use it.
Result<http::Response> send_message_inner(const AppState& state, const db::Pool& request_pool, UserId owner,
                                          const Uuid& conversation_id, models::SendMessageRequest request);

// The route handler.
Result<http::Response> send_message(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
