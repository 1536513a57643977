#include "conversations/conversation_model.hpp"

#include "agent/agent_session_service.hpp"
#include "conversations/llm_resolution.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

namespace sessions = services::agent_session_service;

Result<models::UpdateConversationModelResponse> update_conversation_model_inner(
    const AppState& state, UserId user, const Uuid& conversation_id,
    const models::UpdateConversationModelRequest& request) {
    TRY(sessions::get_session(state.pool, conversation_id, user));
    if (TRY(sessions::has_messages(state.pool, conversation_id)))
        return std::unexpected(AppError::conflict(std::string(kModelLocked)));
    auto selection = TRY(resolve_cloud_provider_key(state, user, request.model, request.provider_kind,
                                                    request.cloud_provider, request.local_provider_id));
    sessions::ModelChoice choice;
    choice.model =
        selection.model ? *selection.model : default_model_or(TRY(resolve_active_model_name(state, user)));
    choice.provider_kind = selection.provider_kind;
    choice.cloud_provider = selection.cloud_provider;
    choice.local_provider_id = selection.local_provider_id;
    // The UPDATE itself skips a conversation whose first message arrived
    // after the check above.
    TRY(sessions::update_model(state.pool, conversation_id, user, choice));
    return models::UpdateConversationModelResponse{std::move(choice.model), std::move(choice.provider_kind)};
}

}  // namespace orvel_backend::routes::agent
