#pragma once

// Running a recorded workflow: one new conversation per input row, each
// focused on its row with the workflow's playbook in its system prompt, and
// one background turn each. The answer comes at once; the turns run on.

#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/recorded_workflow_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

// Not found "not found" for a workflow that is missing or another user's.
// A failure on one row ends the request; the conversations of earlier rows
// stay and their turns go on.
Result<models::RunWorkflowResponse> run_recorded_workflow_inner(const AppState& state,
                                                                const db::Pool& request_pool, UserId user,
                                                                const Uuid& workflow_id,
                                                                const models::RunWorkflowRequest& request);

}  // namespace orvel_backend::routes::agent
