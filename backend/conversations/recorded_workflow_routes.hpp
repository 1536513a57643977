#pragma once

// The HTTP handlers of recorded workflows, launchers, tool-call replay and
// change rejection under /api/agent.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::agent {

// GET /api/agent/workflows
Result<http::Response> list_recorded_workflows(http::Request& request, const AppState& state);
// GET, PATCH and DELETE /api/agent/workflows/{id}
Result<http::Response> get_recorded_workflow(http::Request& request, const AppState& state);
Result<http::Response> update_recorded_workflow(http::Request& request, const AppState& state);
Result<http::Response> delete_recorded_workflow(http::Request& request, const AppState& state);
// POST /api/agent/recorded-workflows/{id}/promote
Result<http::Response> promote_recorded_workflow(http::Request& request, const AppState& state);
// POST /api/agent/workflows/{id}/run
Result<http::Response> run_recorded_workflow(http::Request& request, const AppState& state);
// POST /api/agent/conversations/{id}/tool-calls/{tool_use_id}/replay
Result<http::Response> replay_tool_call(http::Request& request, const AppState& state);
// POST /api/agent/conversations/{id}/reject-change
Result<http::Response> reject_change(http::Request& request, const AppState& state);
// GET /api/agent/conversations/{id}/launchers
Result<http::Response> list_conversation_launchers(http::Request& request, const AppState& state);
// POST /api/agent/conversations/{id}/launcher
Result<http::Response> apply_launcher(http::Request& request, const AppState& state);

// Mounts every route above.
void mount_workflow_and_launcher_routes(http::Router& router, const AppState& state);

}  // namespace orvel_backend::routes::agent
