#pragma once

// Opening a conversation: deciding its model, tools, persona and system
// prompt from the request and the user's settings, and storing it. No turn
// runs here; the first one starts when the first message is posted.

#include "agent/agent_session_records.hpp"
#include "app/app_state.hpp"
#include "conversations/conversation_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kScopeWithoutPaths =
    "scope_to_paths requires at least one input/write file or folder entry";
inline constexpr std::string_view kPersonaNotOwned =
    "explicit persona_id does not exist or is not owned by the user";

// `request_pool` is the pool of the request's connection, which the system
// prompt reads; everything else goes through the application's main pool.
// Nothing is stored when a check fails.
Result<models::AgentSession> create_conversation_inner(const AppState& state, const db::Pool& request_pool,
                                                       UserId user,
                                                       models::CreateConversationRequest request);

}  // namespace orvel_backend::routes::agent
