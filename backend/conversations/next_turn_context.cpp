#include "conversations/next_turn_context.hpp"

#include "agent/agent_session_service.hpp"
#include "app/auth.hpp"
#include "conversations/request_reading.hpp"
#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "llm/local_provider_service.hpp"
#include "llm/model_registry_service.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(
    NextTurnContext, optional("final_summary", &R::final_summary),
    required("final_summary_mode", &R::final_summary_mode),
    required("messages_for_llm", &R::messages_for_llm), required("inclusions", &R::inclusions),
    required("estimated_tokens", &R::estimated_tokens),
    required("system_prompt_tokens", &R::system_prompt_tokens), required("tools_tokens", &R::tools_tokens),
    required("messages_tokens", &R::messages_tokens), required("summary_tokens", &R::summary_tokens),
    required("default_n", &R::default_n), required("include_summary", &R::include_summary),
    required("include_pre_cut", &R::include_pre_cut), required("context_window", &R::context_window),
    required("reserve_tokens", &R::reserve_tokens), optional("pre_summary", &R::pre_summary),
    optional("pre_summary_anchor_message_id", &R::pre_summary_anchor_message_id),
    optional("pre_summary_generated_at", &R::pre_summary_generated_at),
    optional("user_summary", &R::user_summary),
    optional("user_summary_updated_at", &R::user_summary_updated_at),
    optional("final_summary_manual", &R::final_summary_manual))

}  // namespace orvel_backend::models

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace assembly = orvel_backend::agent::context_assembly;

// The session's stored choice wins; otherwise the user's own setting (a
// user without a settings row is not local).
Result<bool> is_local_conversation(const db::Pool& pool, UserId user, const models::AgentSession& session) {
    if (session.provider_kind) return *session.provider_kind == "local";
    auto selection = services::local_provider_service::get_use_local(pool, user);
    if (!selection) {
        if (selection.error().kind() == error::ErrorKind::NotFound) return false;
        return std::unexpected(selection.error());
    }
    return selection->use_local;
}

nlohmann::json messages_json(const std::vector<llm_core::Message>& messages) {
    auto out = nlohmann::json::array();
    for (const auto& message : messages) {
        nlohmann::json value;
        llm_core::to_json(value, message);
        out.push_back(std::move(value));
    }
    return out;
}

}  // namespace

Result<NextTurnInputs> load_next_turn_inputs(const db::Pool& pool, UserId user, const Uuid& conversation_id) {
    NextTurnInputs inputs;
    inputs.session = TRY(sessions::get_session(pool, conversation_id, user));
    for (const auto& stored : TRY(sessions::load_messages(pool, conversation_id))) {
        auto blocks = llm_core::read_content_blocks(stored.content);
        inputs.messages.push_back({stored.role == "user" ? llm_core::Role::User : llm_core::Role::Assistant,
                                   blocks ? std::move(*blocks) : std::vector<llm_core::ContentBlock>{}});
        inputs.message_ids.push_back(stored.message_id);
    }
    inputs.overrides = TRY(sessions::list_message_overrides(pool, conversation_id));
    return inputs;
}

Result<models::NextTurnContext> compute_next_turn_context(const AppState& state, UserId user,
                                                          const Uuid& conversation_id) {
    auto inputs = TRY(load_next_turn_inputs(state.pool, user, conversation_id));
    const auto& session = inputs.session;

    assembly::ContextAssemblyInput input{
        .pre_summary = session.pre_summary_text,
        .user_summary = session.user_summary_text,
        .final_summary_manual = session.final_summary_manual_text,
        .system_prompt = session.system_prompt,
        .messages = std::move(inputs.messages),
        .message_iterations = {},
        .message_ids = {inputs.message_ids.begin(), inputs.message_ids.end()},
        .default_n = static_cast<std::size_t>(std::max(session.next_turn_default_n, 0)),
        .tools_chars = 0,
        .message_overrides = {inputs.overrides.begin(), inputs.overrides.end()},
        .final_summary_mode = assembly::final_summary_mode_from_text(session.final_summary_mode),
        .pre_summary_anchor_message_id = session.pre_summary_anchor_message_id,
        .include_summary = session.next_turn_include_summary,
        .include_pre_cut = session.next_turn_include_pre_cut_messages,
    };
    input.message_iterations.assign(input.messages.size(), std::nullopt);
    auto assembled = assembly::assemble_context(input);

    auto is_local = TRY(is_local_conversation(state.pool, user, session));
    auto window = TRY(services::model_registry_service::context_window_for(
        state.pool, user,
        session.cloud_provider ? std::optional<std::string_view>(*session.cloud_provider) : std::nullopt,
        session.model, is_local, kLocalContextWindow));

    return models::NextTurnContext{
        .final_summary = assembled.final_summary,
        .final_summary_mode = assembled.final_summary_mode,
        .messages_for_llm = messages_json(assembled.messages_for_llm),
        .inclusions = std::move(assembled.inclusions),
        .estimated_tokens = assembled.estimated_tokens,
        .system_prompt_tokens = assembled.system_prompt_tokens,
        .tools_tokens = assembled.tools_tokens,
        .messages_tokens = assembled.messages_tokens,
        .summary_tokens = assembled.summary_tokens,
        .default_n = session.next_turn_default_n,
        .include_summary = session.next_turn_include_summary,
        .include_pre_cut = session.next_turn_include_pre_cut_messages,
        .context_window = window,
        .reserve_tokens = kReserveTokens,
        .pre_summary = session.pre_summary_text,
        .pre_summary_anchor_message_id = session.pre_summary_anchor_message_id,
        .pre_summary_generated_at = session.pre_summary_generated_at,
        .user_summary = session.user_summary_text,
        .user_summary_updated_at = session.user_summary_updated_at,
        .final_summary_manual = session.final_summary_manual_text,
    };
}

Result<http::Response> get_next_turn_context(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    return json_response(TRY(compute_next_turn_context(state, UserId(caller.user_id), conversation_id)));
}

}  // namespace orvel_backend::routes::agent
