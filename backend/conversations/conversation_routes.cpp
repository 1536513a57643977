#include "conversations/conversation_routes.hpp"

#include "app/auth.hpp"
#include "conversations/conversation_creation.hpp"
#include "conversations/conversation_model.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/conversation_scope.hpp"
#include "conversations/request_reading.hpp"

namespace orvel_backend::routes::agent {

Result<http::Response> create_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(read_body<models::CreateConversationRequest>(request));
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    return json_response(
        TRY(create_conversation_inner(state, request_pool, UserId(caller.user_id), std::move(body))));
}

Result<http::Response> update_conversation_model(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::UpdateConversationModelRequest>(request));
    return json_response(
        TRY(update_conversation_model_inner(state, UserId(caller.user_id), conversation_id, body)));
}

Result<http::Response> set_scope_mode(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::SetScopeModeRequest>(request));
    return json_response(TRY(set_scope_mode_inner(state, UserId(caller.user_id), conversation_id, body)));
}

Result<http::Response> extend_scope(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::ExtendScopeRequest>(request));
    return json_response(TRY(extend_scope_inner(state, UserId(caller.user_id), conversation_id, body)));
}

}  // namespace orvel_backend::routes::agent
