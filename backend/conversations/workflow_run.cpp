#include "conversations/workflow_run.hpp"

#include <fmt/format.h>

#include "agent/agent_session_service.hpp"
#include "agent/loop_hooks.hpp"
#include "agent/loop_limits.hpp"
#include "agent/prompt_builder.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/registry.hpp"
#include "conversations/always_on_tools.hpp"
#include "conversations/llm_resolution.hpp"
#include "conversations/recorded_workflows.hpp"
#include "conversations/turn_runner.hpp"
#include "entities/entity_row_service.hpp"
#include "llm/local_provider_service.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace workflows = services::agent_workflow_service;
namespace prompt = orvel_backend::agent::prompt;
namespace registry = orvel_backend::agent::registry;
namespace loop_limits = orvel_backend::agent::loop_limits;
using models::AgentWorkflow;

struct RunScope {
    std::vector<Uuid> input_entity_type_ids;
    std::vector<Uuid> output_entity_type_ids;
};

RunScope run_scope(const AgentWorkflow& workflow) {
    RunScope scope;
    if (workflow.input_entity_type_id) scope.input_entity_type_ids.push_back(*workflow.input_entity_type_id);
    if (workflow.output_entity_type_id) {
        if (workflow.output_entity_type_id != workflow.input_entity_type_id)
            scope.input_entity_type_ids.push_back(*workflow.output_entity_type_id);
        scope.output_entity_type_ids.push_back(*workflow.output_entity_type_id);
    }
    return scope;
}

// Only shapes the prompt: the run's conversation stores no tool list, so its
// turn has every tool.
prompt::ToolNames prompt_tool_names() {
    auto names = with_always_on_tools(std::nullopt, true);
    for (auto& name : registry::build_registry(std::nullopt, registry::kBackendRunsLocally).tool_names())
        names.insert(std::move(name));
    return prompt::ToolNames(names.begin(), names.end());
}

Result<std::string> run_system_prompt(const db::Pool& request_pool, UserId user,
                                      const AgentWorkflow& workflow, const RunScope& scope,
                                      const Uuid& row_id) {
    prompt::PromptScope prompt_scope;
    prompt_scope.input_entity_type_ids = scope.input_entity_type_ids;
    prompt_scope.output_entity_type_ids = scope.output_entity_type_ids;
    prompt_scope.input_row_ids = std::vector<Uuid>{row_id};
    auto text = TRY(prompt::build_system_prompt(request_pool, user, prompt::identity_prose(), prompt_scope,
                                                prompt_tool_names()));
    text += prompt::kSectionSeparator;
    text += build_workflow_replay_prompt(workflow);
    text += kSpecificRowNote;
    return text;
}

// The limits of the provider that will serve the run: a user in local mode
// gets the local profile, everyone else the cloud one.
Result<loop_limits::LoopConfig> run_limits(const AppState& state, UserId user) {
    auto selection = services::local_provider_service::get_use_local(state.pool, user);
    bool is_local = selection && selection->use_local;
    if (!selection && selection.error().kind() != error::ErrorKind::NotFound)
        return std::unexpected(selection.error());
    auto kind = is_local ? loop_limits::ModelKind::Local : loop_limits::ModelKind::Cloud;
    auto klass = loop_limits::ConversationClass::Workflow;
    return loop_limits::resolve_limits(state.pool, user, kind, klass, loop_limits::base_config(kind, klass));
}

std::optional<nlohmann::json> row_data(const db::Pool& pool, UserId user, const Uuid& row_id) {
    auto row = services::entity_row_service::get_row(pool, user, RowId(row_id));
    if (!row) return std::nullopt;
    return row->data;
}

Result<Uuid> start_row_run(const AppState& state, const db::Pool& request_pool, UserId user,
                           const AgentWorkflow& workflow, const std::string& model, const Uuid& row_id) {
    auto scope = run_scope(workflow);
    auto system_prompt = TRY(run_system_prompt(request_pool, user, workflow, scope, row_id));

    sessions::NewSession session{user.value};
    session.entry_point = "workflow_run";
    session.entry_point_id = workflow.workflow_id;
    session.input_entity_type_ids = scope.input_entity_type_ids;
    session.output_entity_type_ids = scope.output_entity_type_ids;
    session.input_row_ids = std::vector<Uuid>{row_id};
    session.model = model;
    session.system_prompt = system_prompt;
    session.title = fmt::format("Workflow: {} (row {})", workflow.name, row_id.to_string().substr(0, 8));
    auto created = TRY(sessions::create_session(state.pool, session));

    sessions::NewStep step{created.session_id};
    step.step_type = "workflow_start";
    step.tool_input = workflow.steps;
    step.content = "Workflow: " + workflow.name;
    (void)sessions::append_step(state.pool, step);

    agentic_loop::TurnInputs inputs{.context = {.pool = request_pool,
                                                .user_id = user,
                                                .session_id = created.session_id,
                                                .approval_required = workflow.require_approval,
                                                .is_local = true}};
    inputs.state.system_prompt = created.system_prompt;
    inputs.state.model = created.model;
    inputs.state.active_mcp_servers = created.active_mcp_servers;
    inputs.state.session_id = created.session_id;
    inputs.state.user_id = user.value;
    inputs.provider = TRY(resolve_background_llm(state, user));
    inputs.config = TRY(run_limits(state, user));
    inputs.hooks = orvel_backend::agent::loop_hooks::standard_hooks(
        {.pool = state.pool,
         .user_id = user,
         .session_id = created.session_id,
         .allowed_roots = {},
         .default_window = static_cast<std::size_t>(std::max(created.next_turn_default_n, 0))});

    auto label = workflow_row_label(row_data(request_pool, user, row_id), row_id);
    auto message = fmt::format(
        "Execute the \"{}\" workflow on the row: \"{}\". The row data is in your context — use it directly, "
        "don't "
        "query for it.",
        workflow.name, label);
    start_workflow_spawn(
        state,
        {.message = std::move(message), .inputs = std::move(inputs), .session_id = created.session_id});
    return created.session_id;
}

}  // namespace

Result<models::RunWorkflowResponse> run_recorded_workflow_inner(const AppState& state,
                                                                const db::Pool& request_pool, UserId user,
                                                                const Uuid& workflow_id,
                                                                const models::RunWorkflowRequest& request) {
    auto workflow = TRY(workflows::get_agent_workflow(state.pool, workflow_id, user));
    if (!workflow) return std::unexpected(AppError::not_found("not found"));
    models::RunWorkflowResponse response;
    if (request.input_row_ids.empty()) return response;
    auto model = default_model_or(TRY(resolve_active_model_name(state, user)));
    for (const auto& row_id : request.input_row_ids)
        response.session_ids.push_back(
            TRY(start_row_run(state, request_pool, user, *workflow, model, row_id)));
    response.runs = static_cast<std::int64_t>(response.session_ids.size());
    return response;
}

}  // namespace orvel_backend::routes::agent
