#include "conversations/tool_call_replay.hpp"

#include "agent/agent_session_service.hpp"
#include "agent/registry.hpp"
#include "conversations/recorded_workflows.hpp"
#include "conversations/send_message.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace registry = orvel_backend::agent::registry;
namespace tool = orvel_backend::agent::tool;

models::ReplayToolCallResponse replay_answer(const tool::ToolOutput& output) {
    models::ReplayToolCallResponse answer;
    answer.content = output.text;
    answer.is_error = output.kind != tool::ToolOutput::Kind::Success;
    if (output.scope) answer.recovery = tool::scope_request_json(*output.scope);
    return answer;
}

}  // namespace

Result<models::ReplayToolCallResponse> replay_tool_call_inner(const AppState& state,
                                                              const db::Pool& request_pool, UserId user,
                                                              const Uuid& conversation_id,
                                                              const std::string& tool_use_id,
                                                              const models::ReplayToolCallRequest& request) {
    auto session = TRY(sessions::get_session(state.pool, conversation_id, user));
    auto messages = TRY(sessions::load_messages(state.pool, conversation_id));
    auto call = replay_step_input(messages, tool_use_id);
    if (!call) return std::unexpected(AppError::not_found("not found"));
    // The requested roots pass only inside the user's grants, as for a
    // posted message; a root outside them refuses the replay.
    TRY(message_roots(state, user, false, request.fs_roots));
    TRY(message_roots(state, user, true, request.fs_write_roots));

    // The conversation's own tool set: a replay must not reach a tool the
    // user switched off for this conversation.
    auto tools = registry::build_filtered_registry({.session_id = conversation_id,
                                                    .enabled_tools = session.enabled_tools,
                                                    .is_local = registry::kBackendRunsLocally,
                                                    .active_mcp_servers = {}});
    tool::ToolContext context{.pool = request_pool,
                              .user_id = user,
                              .session_id = conversation_id,
                              .tool_use_id = tool_use_id,
                              .approval_required = true,
                              .is_local = true};
    return replay_answer(registry::execute(tools, call->first, std::move(call->second), context));
}

}  // namespace orvel_backend::routes::agent
