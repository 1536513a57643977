#include "conversations/change_rejection.hpp"

#include <nlohmann/json.hpp>

#include "agent/agent_session_service.hpp"
#include "review/pending_entity_changes.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;

// A record of the decision, not part of it: failing to write it changes
// neither the rejection nor the answer.
void record_rejection_step(const AppState& state, const Uuid& conversation_id, const Uuid& change_id) {
    sessions::NewStep step{conversation_id};
    step.step_type = "user_approval";
    step.tool_input = nlohmann::json{{"action", "reject"}, {"change_id", change_id.to_string()}};
    step.content = "User rejected pending change";
    step.pending_change_ids = std::vector<Uuid>{change_id};
    (void)sessions::append_step(state.pool, step);
}

}  // namespace

Result<models::ChangeRejection> reject_change_inner(const AppState& state, const db::Pool& request_pool,
                                                    UserId user, const Uuid& conversation_id,
                                                    const Uuid& change_id) {
    // The step goes into the conversation of the path: it must be the
    // caller's, or one user could write into another's step log.
    TRY(sessions::get_session(state.pool, conversation_id, user));
    auto rejected = services::pending_change_service::reject_change(request_pool, user, change_id);
    if (!rejected) {
        if (rejected.error().kind() == error::ErrorKind::NotFound)
            return std::unexpected(AppError::not_found("not found"));
        return std::unexpected(rejected.error());
    }
    record_rejection_step(state, conversation_id, rejected->change_id);
    return models::ChangeRejection{rejected->change_id, "rejected"};
}

}  // namespace orvel_backend::routes::agent
