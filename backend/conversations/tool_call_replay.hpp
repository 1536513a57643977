#pragma once

// Running one recorded tool call of a conversation again, now, inside the
// request: the same tool with the input the model gave. Nothing is recorded
// in the conversation; the answer is the only place the result goes.

#include <string>

#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

// Not found "not found" for a conversation that is missing or another
// user's, and for a tool-use id no tool_use block of it carries. The call
// runs with the conversation's own tool set and scope, approval required,
// and the requested roots only inside the user's grants (a root outside
// them is a bad request).
Result<models::ReplayToolCallResponse> replay_tool_call_inner(const AppState& state,
                                                              const db::Pool& request_pool, UserId user,
                                                              const Uuid& conversation_id,
                                                              const std::string& tool_use_id,
                                                              const models::ReplayToolCallRequest& request);

}  // namespace orvel_backend::routes::agent
