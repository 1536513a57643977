#include "conversations/side_task_routes.hpp"

#include <algorithm>
#include <thread>

#include "agent/agent_session_service.hpp"
#include "agent/loop_limits.hpp"
#include "agent/prompt_builder.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/registry.hpp"
#include "app/auth.hpp"
#include "app/extract.hpp"
#include "conversations/always_on_tools.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/grounding.hpp"
#include "conversations/llm_resolution.hpp"
#include "conversations/request_reading.hpp"
#include "conversations/side_task.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "llm/local_provider_service.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace prompt = orvel_backend::agent::prompt;
namespace loop_limits = orvel_backend::agent::loop_limits;
namespace agentic_loop = orvel_backend::agent::agentic_loop;

constexpr std::string_view kSelectionOpening =
    "This side task was spawned from a text selection the user highlighted in another conversation. The "
    "highlighted excerpt:\n\n";
constexpr std::string_view kFence = "```";

// One synthetic exchange: the model "called" the tool and got the text back,
// so the context reads as something the side task looked at itself.
void push_exchange(agentic_loop::TurnState& state, std::string id, std::string name, nlohmann::json input,
                   std::string result) {
    state.history.push_block(
        {llm_core::Role::Assistant,
         {llm_core::ContentBlock(llm_core::ToolUseBlock{id, std::move(name), std::move(input)})}},
        0, std::nullopt);
    state.history.push_block({llm_core::Role::User,
                              {llm_core::ContentBlock(llm_core::ToolResultBlock{
                                  std::move(id), std::move(result), std::nullopt, std::nullopt})}},
                             0, std::nullopt);
}

// The background provider decides the kind of model the side task runs on,
// and with it the loop limits that fit it.
Result<loop_limits::ModelKind> background_model_kind(const db::Pool& pool, UserId user) {
    auto selection = services::local_provider_service::get_use_local(pool, user);
    if (!selection) {
        if (selection.error().kind() == error::ErrorKind::NotFound) return loop_limits::ModelKind::Cloud;
        return std::unexpected(selection.error());
    }
    return selection->use_local ? loop_limits::ModelKind::Local : loop_limits::ModelKind::Cloud;
}

// Reporting back goes only to a conversation of the side task's own owner.
bool may_report_to(const db::Pool& pool, UserId owner, const std::optional<Uuid>& parent) {
    return parent && sessions::get_session(pool, *parent, owner).has_value();
}

}  // namespace

SideTaskPrompt build_side_task_prompt(std::string_view selection,
                                      const std::optional<std::string>& full_message,
                                      const std::optional<Uuid>& source_session_id) {
    std::string text(kSelectionOpening);
    std::string_view rest = selection;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        text += "> ";
        text += line;
        text += '\n';
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (full_message) {
        text += "\nFor context, the full message the excerpt came from:\n\n";
        text += kFence;
        text += '\n';
        text += *full_message;
        text += '\n';
        text += kFence;
        text += '\n';
    }
    // Only the end of the whole text: an empty quoted line inside keeps its blank.
    auto trimmed = text::trim(text);
    auto kept_end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
    text.resize(kept_end);

    nlohmann::json metadata = {
        {"full_message", full_message ? nlohmann::json(*full_message) : nlohmann::json(nullptr)},
        {"selection", std::string(selection)},
        {"source_session_id",
         source_session_id ? nlohmann::json(source_session_id->to_string()) : nlohmann::json(nullptr)}};
    return {std::move(metadata), std::move(text)};
}

std::string side_task_title(std::string_view instruction) {
    std::string flat(text::trim(instruction));
    std::ranges::replace(flat, '\n', ' ');
    auto head = text::first_characters(flat, kSideTaskTitleCharacters);
    if (head.size() == flat.size()) return "Side task: " + flat;
    return "Side task: " + std::string(head) + "\u2026";
}

Result<http::Response> spawn_side_task(http::Request& request, const AppState& state) {
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    UserId owner(caller.user_id);
    UserId acting(caller.authenticated_user_id);
    auto body = EXTRACT(read_body<models::SpawnSideTaskRequest>(request));

    auto instruction = std::string(text::trim(body.instruction));
    auto selection = std::string(text::trim(body.selection_text));
    if (instruction.empty() || selection.empty())
        return std::unexpected(AppError::bad_request(std::string(kSideTaskInputsRequired)));

    auto tool_names = with_always_on_tools(std::nullopt, orvel_backend::agent::registry::kBackendRunsLocally);
    prompt::PromptScope scope{.input_row_ids = body.input_row_ids};
    auto system_prompt =
        TRY(prompt::build_system_prompt(request_pool, owner, prompt::identity_prose(), scope,
                                        prompt::ToolNames(tool_names.begin(), tool_names.end())));
    system_prompt += kSideTaskPromptAppendix;
    auto model = default_model_or(TRY(resolve_active_model_name(state, owner)));
    auto title = side_task_title(instruction);

    sessions::NewSession row{owner.value};
    row.entry_point = "selection_spawn";
    row.entry_point_id = body.parent_session_id;
    row.input_row_ids = body.input_row_ids;
    row.model = model;
    row.system_prompt = system_prompt;
    row.title = title;
    auto session = TRY(sessions::create_session(state.pool, row));
    auto session_text = session.session_id.to_string();

    agentic_loop::TurnState turn_state;
    turn_state.system_prompt = system_prompt;
    turn_state.model = model;
    turn_state.session_id = session.session_id;
    turn_state.user_id = owner.value;
    turn_state.enabled_tools = session.enabled_tools;
    turn_state.active_mcp_servers = session.active_mcp_servers;
    if (body.input_row_ids)
        if (auto grounding = build_grounding_prompt(state.pool, owner, *body.input_row_ids))
            push_exchange(turn_state, "focused_rows_" + session_text, "focused_rows", grounding->tool_input,
                          grounding->text);
    auto context = build_side_task_prompt(selection, body.full_message, body.parent_session_id);
    push_exchange(turn_state, "focused_selection_" + session_text, "focused_selection", context.metadata,
                  context.text);

    auto provider = TRY(resolve_background_llm(state, acting));
    auto kind = TRY(background_model_kind(state.pool, acting));
    auto klass = loop_limits::ConversationClass::Manual;
    auto config = TRY(
        loop_limits::resolve_limits(state.pool, acting, kind, klass, loop_limits::base_config(kind, klass)));

    agentic_loop::TurnInputs inputs{
        .state = std::move(turn_state),
        .context = {.pool = request_pool,
                    .user_id = owner,
                    .session_id = session.session_id,
                    .is_local = orvel_backend::agent::registry::kBackendRunsLocally}};
    inputs.config = config;
    inputs.provider = std::move(provider);
    SideTask task{.prompt = instruction,
                  .turn = std::move(inputs),
                  .child_session_id = session.session_id,
                  .title = title,
                  .parent_session_id = body.parent_session_id,
                  .report_back = body.report_back && may_report_to(state.pool, owner, body.parent_session_id),
                  .pool = state.pool,
                  .streams = state.agent_streams,
                  .keep_state = {}};
    std::thread([task = std::move(task)]() mutable { run_side_task(std::move(task)); }).detach();

    return json_response(models::SpawnSideTaskResponse{.session_id = session.session_id});
}

}  // namespace orvel_backend::routes::agent
