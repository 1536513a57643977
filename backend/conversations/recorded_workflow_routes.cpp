#include "conversations/recorded_workflow_routes.hpp"

#include "app/auth.hpp"
#include "app/mount.hpp"
#include "conversations/change_rejection.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/launchers.hpp"
#include "conversations/recorded_workflows.hpp"
#include "conversations/request_reading.hpp"
#include "conversations/tool_call_replay.hpp"
#include "conversations/workflow_run.hpp"
#include "core/record_codec.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace workflows = services::agent_workflow_service;

AppError not_found() {
    return AppError::not_found("not found");
}

}  // namespace

Result<http::Response> list_recorded_workflows(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    return json_response(TRY(workflows::list_active_workflows(state.pool, UserId(caller.user_id))));
}

Result<http::Response> get_recorded_workflow(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto workflow_id = EXTRACT(read_path_id(request));
    auto workflow = TRY(workflows::get_agent_workflow(state.pool, workflow_id, UserId(caller.user_id)));
    if (!workflow) return std::unexpected(not_found());
    return json_response(*workflow);
}

Result<http::Response> update_recorded_workflow(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto workflow_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::UpdateWorkflowRequest>(request));
    auto workflow =
        TRY(workflows::update_agent_workflow(state.pool, workflow_id, UserId(caller.user_id), body));
    if (!workflow) return std::unexpected(not_found());
    return json_response(*workflow);
}

Result<http::Response> delete_recorded_workflow(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto workflow_id = EXTRACT(read_path_id(request));
    TRY(workflows::archive_agent_workflow(state.pool, workflow_id, UserId(caller.user_id)));
    return http::Response::empty(204);
}

Result<http::Response> promote_recorded_workflow(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto workflow_id = EXTRACT(read_path_id(request));
    auto chain = TRY(workflows::promote_agent_workflow(state.pool, workflow_id, UserId(caller.user_id)));
    if (!chain) return std::unexpected(not_found());
    return json_response(*chain);
}

Result<http::Response> run_recorded_workflow(http::Request& request, const AppState& state) {
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto workflow_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::RunWorkflowRequest>(request));
    return json_response(
        TRY(run_recorded_workflow_inner(state, request_pool, UserId(caller.user_id), workflow_id, body)));
}

Result<http::Response> replay_tool_call(http::Request& request, const AppState& state) {
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    std::string tool_use_id(request.path_param("tool_use_id"));
    auto body = EXTRACT(read_body<models::ReplayToolCallRequest>(request));
    return json_response(TRY(replay_tool_call_inner(state, request_pool, UserId(caller.user_id),
                                                    conversation_id, tool_use_id, body)));
}

Result<http::Response> reject_change(http::Request& request, const AppState& state) {
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::ChangeDecisionRequest>(request));
    return json_response(TRY(
        reject_change_inner(state, request_pool, UserId(caller.user_id), conversation_id, body.change_id)));
}

Result<http::Response> list_conversation_launchers(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    return json_response(
        TRY(list_conversation_launchers_inner(state, UserId(caller.user_id), conversation_id)));
}

Result<http::Response> apply_launcher(http::Request& request, const AppState& state) {
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::ApplyLauncherRequest>(request));
    return json_response(TRY(apply_launcher_inner(state, request_pool, UserId(caller.user_id),
                                                  conversation_id, body.launcher_id)));
}

void mount_workflow_and_launcher_routes(http::Router& router, const AppState& state) {
    using lib::with_state;
    router.get("/api/agent/workflows", with_state(state, list_recorded_workflows))
        .get("/api/agent/workflows/{id}", with_state(state, get_recorded_workflow))
        .patch("/api/agent/workflows/{id}", with_state(state, update_recorded_workflow))
        .del("/api/agent/workflows/{id}", with_state(state, delete_recorded_workflow))
        .post("/api/agent/workflows/{id}/run", with_state(state, run_recorded_workflow))
        .post("/api/agent/recorded-workflows/{id}/promote", with_state(state, promote_recorded_workflow))
        .post("/api/agent/conversations/{id}/tool-calls/{tool_use_id}/replay",
              with_state(state, replay_tool_call))
        .post("/api/agent/conversations/{id}/reject-change", with_state(state, reject_change))
        .get("/api/agent/conversations/{id}/launchers", with_state(state, list_conversation_launchers))
        .post("/api/agent/conversations/{id}/launcher", with_state(state, apply_launcher));
}

}  // namespace orvel_backend::routes::agent
