#pragma once

// Switching a conversation's model before it has started.

#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kModelLocked =
    "the model is locked once the conversation has started — start a new conversation to use a different "
    "model";

// Not found "not found" for a conversation that is missing or another
// user's; conflict kModelLocked once it holds a message; the provider checks
// of creation otherwise. Writes nothing unless every check passed.
Result<models::UpdateConversationModelResponse> update_conversation_model_inner(
    const AppState& state, UserId user, const Uuid& conversation_id,
    const models::UpdateConversationModelRequest& request);

}  // namespace orvel_backend::routes::agent
