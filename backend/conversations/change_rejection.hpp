#pragma once

// Rejecting a staged entity change from a conversation: the change moves from
// pending to rejected and the decision is written to the conversation's step
// log. A running turn learns of it only from storage.

#include "app/app_state.hpp"
#include "conversations/recorded_workflow_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::routes::agent {

// Not found "not found" for a conversation that is missing or another
// user's (checked first, nothing changed), and for an id that names no
// pending entity change of the user.
Result<models::ChangeRejection> reject_change_inner(const AppState& state, const db::Pool& request_pool,
                                                    UserId user, const Uuid& conversation_id,
                                                    const Uuid& change_id);

}  // namespace orvel_backend::routes::agent
