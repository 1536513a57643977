#include "conversations/send_message.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/agent_session_service.hpp"
#include "agent/loop_hooks.hpp"
#include "agent/loop_limits.hpp"
#include "agent/session_streams.hpp"
#include "app/auth.hpp"
#include "app/connection_registry.hpp"
#include "conversations/conversation_title.hpp"
#include "conversations/llm_resolution.hpp"
#include "conversations/message_references.hpp"
#include "conversations/request_reading.hpp"
#include "conversations/stream_routes.hpp"
#include "conversations/turn_runner.hpp"
#include "core/log.hpp"
#include "files/file_access.hpp"
#include "llm/local_provider_service.hpp"
#include "llm/model_registry_service.hpp"
#include "llm_core/message.hpp"
#include "processes/process_gate.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace loop_limits = orvel_backend::agent::loop_limits;
namespace streams = orvel_backend::agent::streams;
using models::AgentSession;

constexpr std::string_view kLogTarget = "orvel_backend::routes::agent";

// The conversation as the loop sees it, rebuilt from storage: every stored
// message with its id and no iteration, and the session's context settings.
Result<agentic_loop::TurnState> load_turn_state(const db::Pool& pool, const AgentSession& session,
                                                UserId owner) {
    agentic_loop::TurnState state;
    state.system_prompt = session.system_prompt;
    state.model = session.model;
    state.active_mcp_servers = session.active_mcp_servers;
    state.enabled_tools = session.enabled_tools;
    state.pre_summary = session.pre_summary_text;
    state.pre_summary_anchor = session.pre_summary_anchor_message_id;
    state.user_summary = session.user_summary_text;
    state.session_id = session.session_id;
    state.user_id = owner.value;
    for (const auto& stored : TRY(sessions::load_messages(pool, session.session_id))) {
        auto blocks = llm_core::read_content_blocks(stored.content);
        llm_core::Message message{stored.role == "user" ? llm_core::Role::User : llm_core::Role::Assistant,
                                  blocks ? std::move(*blocks) : std::vector<llm_core::ContentBlock>{}};
        state.history.push_block(std::move(message), std::nullopt, stored.message_id);
    }
    state.message_overrides = TRY(sessions::list_message_overrides(pool, session.session_id));
    return state;
}

// The session's stored choice wins; otherwise the user's own setting.
Result<bool> is_local_turn(const db::Pool& pool, UserId user, const AgentSession& session) {
    if (session.provider_kind) return *session.provider_kind == "local";
    auto selection = services::local_provider_service::get_use_local(pool, user);
    if (!selection) {
        // A caller without a users row counts as not local.
        if (selection.error().kind() == error::ErrorKind::NotFound) return false;
        return std::unexpected(selection.error());
    }
    return selection->use_local;
}

loop_limits::ConversationClass conversation_class(std::string_view entry_point) {
    static constexpr std::string_view kWorkflowEntryPoints[] = {"delegated_task", "file_batch_run",
                                                                "workflow_run"};
    return std::ranges::find(kWorkflowEntryPoints, entry_point) != std::end(kWorkflowEntryPoints)
               ? loop_limits::ConversationClass::Workflow
               : loop_limits::ConversationClass::Manual;
}

Result<loop_limits::LoopConfig> turn_config(const AppState& state, UserId user, const AgentSession& session,
                                            bool is_local) {
    auto kind = is_local ? loop_limits::ModelKind::Local : loop_limits::ModelKind::Cloud;
    auto klass = conversation_class(session.entry_point);
    auto config = TRY(
        loop_limits::resolve_limits(state.pool, user, kind, klass, loop_limits::base_config(kind, klass)));
    auto window = TRY(services::model_registry_service::context_window_for(
        state.pool, user,
        session.cloud_provider ? std::optional<std::string_view>(*session.cloud_provider) : std::nullopt,
        session.model, is_local, static_cast<std::int32_t>(config.context_window)));
    if (window > 0) config.context_window = static_cast<std::uint32_t>(window);
    return config;
}

// The queued process of the turn at the gate; nil when it cannot be queued
// (the turn then runs outside the gate).
Uuid enqueue_process(const AppState& state, UserId owner, const Uuid& conversation_id,
                     const std::string& model) {
    if (!state.process_gate) return Uuid();
    std::optional<std::string> model_name;
    if (!model.empty()) {
        model_name = model;
    } else if (auto active = resolve_active_model_name(state, owner); active && *active) {
        model_name = **active;
    }
    services::process_gate::NewProcess process{
        .user_id = owner.value,
        .kind = models::ProcessKind::Conversation,
        .object_id = conversation_id,
        .label = "Conversation · " + conversation_id.to_string().substr(0, 8),
        .model_name = std::move(model_name),
        .detail = std::nullopt};
    auto queued = state.process_gate->enqueue(state.pool, process);
    if (!queued) {
        log::warn(kLogTarget, "conversation process not queued for {}: {}", conversation_id.to_string(),
                  queued.error().fmt());
        return Uuid();
    }
    return *queued;
}

std::vector<std::string> root_texts(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::string> texts;
    for (const auto& root : roots) texts.push_back(root.string());
    return texts;
}

}  // namespace

Result<std::vector<std::filesystem::path>> message_roots(const AppState& state, UserId user, bool is_write,
                                                         const std::vector<std::string>& requested) {
    namespace file_access = services::file_access;
    std::vector<std::string> named;
    std::ranges::copy_if(requested, std::back_inserter(named),
                         [](const std::string& root) { return !root.empty(); });
    // Naming no root would mean "every grant" to the grant check; a message
    // that names none gets none.
    if (named.empty()) return std::vector<std::filesystem::path>{};
    auto access = is_write ? file_access::Access::Write : file_access::Access::Read;
    auto roots = file_access::effective_roots(state.pool, user, access, named);
    if (!roots && roots.error().kind() == error::ErrorKind::BadRequest &&
        roots.error().message() == file_access::kNoRootsMessage)
        return std::vector<std::filesystem::path>{};
    return roots;
}

Result<http::Response> send_message_inner(const AppState& state, const db::Pool& request_pool, UserId owner,
                                          const Uuid& conversation_id, models::SendMessageRequest request) {
    auto session = TRY(sessions::get_session(state.pool, conversation_id, owner));
    auto turn_state = TRY(load_turn_state(state.pool, session, owner));
    auto snapshot = TRY(load_session_provider(state.pool, conversation_id, owner));
    auto provider = TRY(resolve_session_llm(state, owner, snapshot));
    auto read_roots = TRY(message_roots(state, owner, false, request.fs_roots));
    auto write_roots = TRY(message_roots(state, owner, true, request.fs_write_roots));

    inject_message_references(turn_state.history, request,
                              {.main_pool = state.pool,
                               .request_pool = request_pool,
                               .owner = owner,
                               .conversation_id = conversation_id,
                               .read_roots = read_roots});

    auto is_local = TRY(is_local_turn(state.pool, owner, session));
    auto config = TRY(turn_config(state, owner, session, is_local));

    agentic_loop::TurnInputs inputs{
        .context = {.pool = request_pool,
                    .user_id = owner,
                    .session_id = conversation_id,
                    .approval_required = !request.auto_approve,
                    .is_local = true}};  // no hosted deployment: the local tools are always at hand
    inputs.config = config;
    inputs.provider = std::move(provider);
    auto allowed = root_texts(read_roots);
    for (auto& root : root_texts(write_roots))
        if (std::ranges::find(allowed, root) == allowed.end()) allowed.push_back(std::move(root));
    inputs.hooks = orvel_backend::agent::loop_hooks::standard_hooks(
        {.pool = state.pool,
         .user_id = owner,
         .session_id = conversation_id,
         .allowed_roots = std::move(allowed),
         .default_window = static_cast<std::size_t>(std::max(session.next_turn_default_n, 0))});
    inputs.state = std::move(turn_state);

    if (!state.agent_streams || !state.running_turns)
        return std::unexpected(AppError::internal("agent turns are not set up"));
    auto opened = state.agent_streams->open(conversation_id);
    auto process_id = enqueue_process(state, owner, conversation_id, session.model);
    // Taken before the runner starts, so the answer replays the whole turn.
    auto subscription = opened.stream->subscribe();

    ChatTurn turn{.message = request.message,
                  .pinned_references = build_pinned_references(request),
                  .inputs = std::move(inputs),
                  .process_id = process_id,
                  .conversation_id = conversation_id,
                  .owner = owner.value,
                  .auto_continue = request.auto_continue,
                  .stream = opened.stream,
                  .stream_token = opened.token};
    start_chat_turn(state, std::move(turn));
    return subscribe_stream(std::move(subscription));
}

Result<http::Response> send_message(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::SendMessageRequest>(request));
    auto request_pool = TRY(connection_registry::resolve_pool(request, state));
    return send_message_inner(state, request_pool, UserId(caller.user_id), conversation_id, std::move(body));
}

}  // namespace orvel_backend::routes::agent
