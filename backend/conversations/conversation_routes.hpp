#pragma once

// The HTTP handlers of conversation creation, scope and model.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

// POST /api/agent/conversations: the stored conversation.
Result<http::Response> create_conversation(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/model
Result<http::Response> update_conversation_model(http::Request& request, const AppState& state);
// PATCH /api/agent/conversations/{id}/scope
Result<http::Response> set_scope_mode(http::Request& request, const AppState& state);
// POST /api/agent/conversations/{id}/extend-scope
Result<http::Response> extend_scope(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
