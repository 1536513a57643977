#include "conversations/context_config_routes.hpp"

#include <algorithm>
#include <array>

#include "agent/compaction.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/llm_resolution.hpp"
#include "conversations/next_turn_context.hpp"
#include "conversations/request_reading.hpp"
#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace compaction = orvel_backend::agent::compaction;

constexpr std::string_view kSummaryTarget = "orvel_backend::agent::summary";
constexpr std::array<std::string_view, 4> kSummaryModes = {"pre", "user", "merged", "manual"};
constexpr std::int32_t kMaxDefaultN = 1000;

// The summarizer reports a blank answer in its own words; the answer names
// it as the provider error it stands for.
std::string summarizer_failure(const AppError& error) {
    constexpr std::string_view kEmptyAnswer = "summarizer returned empty response";
    std::string detail = error.message();
    if (detail.starts_with(kEmptyAnswer)) detail = "API error from compaction: status 0 - " + detail;
    return "summarizer failed: " + detail;
}

// The body of the regeneration is optional and has no members: it is read
// only to refuse what is not JSON.
std::optional<http::Response> refuse_optional_body(const http::Request& request) {
    if (!request.header("content-type")) return std::nullopt;
    auto body = read_body<models::RegenerateRequest>(request);
    if (!body) return std::move(body).error();
    return std::nullopt;
}

}  // namespace

Result<http::Response> patch_summary(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::PatchSummaryRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, user));
    if (body.mode && std::ranges::find(kSummaryModes, *body.mode) == kSummaryModes.end())
        return std::unexpected(AppError::bad_request("invalid final_summary_mode: " + *body.mode));

    auto connection = TRY(state.pool.acquire());
    TRY(connection->execute(
        "UPDATE agent_sessions SET "
        "user_summary_text = CASE WHEN $3 THEN $4 ELSE user_summary_text END, "
        "user_summary_updated_at = CASE WHEN $3 THEN now() ELSE user_summary_updated_at END, "
        "final_summary_manual_text = CASE WHEN $5 THEN $6 ELSE final_summary_manual_text END, "
        "final_summary_mode = COALESCE($7, final_summary_mode), updated_at = now() "
        "WHERE session_id = $1 AND user_id = $2",
        conversation_id, user.value, body.user_summary.has_value(), body.user_summary.value_or(std::nullopt),
        body.final_manual_text.has_value(), body.final_manual_text.value_or(std::nullopt), body.mode));
    return http::Response::empty(204);
}

Result<http::Response> patch_context_config(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::PatchContextConfigRequest>(request));
    if (body.default_n && (*body.default_n < 0 || *body.default_n > kMaxDefaultN))
        return std::unexpected(AppError::bad_request(std::string(kDefaultNRange)));

    auto connection = TRY(state.pool.acquire());
    auto changed = TRY(connection->execute(
        "UPDATE agent_sessions SET next_turn_default_n = COALESCE($3::int, next_turn_default_n), "
        "next_turn_include_summary = COALESCE($4::bool, next_turn_include_summary), "
        "next_turn_include_pre_cut_messages = COALESCE($5::bool, next_turn_include_pre_cut_messages), "
        "updated_at = now() WHERE session_id = $1 AND user_id = $2",
        conversation_id, user.value, body.default_n ? std::optional<int>(*body.default_n) : std::nullopt,
        body.include_summary, body.include_pre_cut));
    // Restricted to the user's own row: no match means missing or another user's.
    if (changed.affected() == 0) return std::unexpected(AppError::not_found("not found"));
    return http::Response::empty(204);
}

Result<http::Response> patch_message_include(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto message_id = EXTRACT(read_path_id(request, "message_id"));
    auto body = EXTRACT(read_body<models::PatchMessageIncludeRequest>(request));

    auto connection = TRY(state.pool.acquire());
    if (!body.included) {
        auto owned =
            TRY(connection->query_opt("SELECT 1 FROM agent_sessions WHERE session_id = $1 AND user_id = $2",
                                      conversation_id, user.value));
        if (!owned) return std::unexpected(AppError::not_found("not found"));
        TRY(connection->execute(
            "DELETE FROM agent_message_overrides WHERE session_id = $1 AND message_id = $2", conversation_id,
            message_id));
        return http::Response::empty(204);
    }
    auto owned = TRY(connection->query_opt(
        "SELECT m.message_id FROM agent_messages m JOIN agent_sessions s ON s.session_id = m.session_id "
        "WHERE m.message_id = $1 AND m.session_id = $2 AND s.user_id = $3",
        message_id, conversation_id, user.value));
    if (!owned) return std::unexpected(AppError::not_found("not found"));
    TRY(connection->execute(
        "INSERT INTO agent_message_overrides (session_id, message_id, included, updated_at) "
        "VALUES ($1, $2, $3, now()) ON CONFLICT (session_id, message_id) "
        "DO UPDATE SET included = EXCLUDED.included, updated_at = now()",
        conversation_id, message_id, *body.included));
    return http::Response::empty(204);
}

Result<http::Response> regenerate_summary(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    if (auto refusal = refuse_optional_body(request)) return std::move(*refusal);

    auto inputs = TRY(load_next_turn_inputs(state.pool, user, conversation_id));
    if (inputs.messages.empty())
        return std::unexpected(AppError::bad_request(std::string(kNothingToSummarize)));
    const auto& session = inputs.session;
    auto provider = TRY(resolve_session_llm(state, user,
                                            {.provider_kind = session.provider_kind,
                                             .cloud_provider = session.cloud_provider,
                                             .local_provider_id = session.local_provider_id,
                                             .entry_point = session.entry_point}));

    auto session_text = conversation_id.to_string();
    log::emit(log::Level::Info, kSummaryTarget, "regenerate_pre_summary: invoking summarizer",
              {log::field("session_id", session_text),
               log::field("message_count", static_cast<long long>(inputs.messages.size())),
               log::display_field("has_user_notes", session.user_summary_text ? "true" : "false")});
    // The conversation's own model writes its summary, never the provider's default.
    std::optional<std::string> model;
    if (!session.model.empty()) model = session.model;
    auto summary = compaction::generate_summary(inputs.messages, session.user_summary_text,
                                                {.provider = *provider, .model = model});
    if (!summary) {
        log::emit(log::Level::Error, kSummaryTarget, "regenerate_pre_summary: summarizer call failed",
                  {log::field("session_id", session_text), log::field("error", summary.error().message())});
        return std::unexpected(AppError::llm(summarizer_failure(summary.error())));
    }

    std::optional<Uuid> anchor;
    if (!inputs.message_ids.empty()) anchor = inputs.message_ids.back();
    {
        auto connection = TRY(state.pool.acquire());
        TRY(connection->execute(
            "UPDATE agent_sessions SET pre_summary_text = $2, pre_summary_anchor_message_id = $3, "
            "pre_summary_generated_at = now(), updated_at = now() WHERE session_id = $1",
            conversation_id, *summary, anchor));
    }
    return json_response(TRY(compute_next_turn_context(state, user, conversation_id)));
}

}  // namespace orvel_backend::routes::agent
