#include "review/pending_change_routes.hpp"

#include <fmt/format.h>

#include "agent/agent_session_service.hpp"
#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "entities/orchestration_queries.hpp"
#include "http/extract.hpp"
#include "review/pending_entity_changes.hpp"

namespace orvel_backend::models {

struct UpdatePendingChangeRequest {
    std::optional<nlohmann::json> proposed_values;  // absent and null alike: no value
};
MORVEX_RECORD(UpdatePendingChangeRequest);
MORVEX_RECORD_FIELDS(UpdatePendingChangeRequest, optional("proposed_values", &R::proposed_values))

struct ApprovePendingChangeRequest {
    VerificationAction verification_action = VerificationAction::Keep;
};
MORVEX_RECORD(ApprovePendingChangeRequest);
MORVEX_RECORD_FIELDS(ApprovePendingChangeRequest,
                     defaulted("verification_action", &R::verification_action, VerificationAction::Keep))

struct BulkPendingChangeRequest {
    std::vector<Uuid> change_ids;
    std::string action;
};
MORVEX_RECORD(BulkPendingChangeRequest);
MORVEX_RECORD_FIELDS(BulkPendingChangeRequest, required("change_ids", &R::change_ids),
                     required("action", &R::action))

struct BulkChangeError {
    Uuid change_id;
    std::string error;
};
MORVEX_RECORD(BulkChangeError);
MORVEX_RECORD_FIELDS(BulkChangeError, required("change_id", &R::change_id), required("error", &R::error))

struct BulkPendingChangeResponse {
    std::uint64_t processed = 0;
    std::vector<BulkChangeError> errors;
};
MORVEX_RECORD(BulkPendingChangeResponse);
MORVEX_RECORD_FIELDS(BulkPendingChangeResponse, required("processed", &R::processed),
                     defaulted("errors", &R::errors).omit_when_empty())

struct PendingChangeListResponse {
    std::vector<PendingEntityChangeDetail> data;
};
MORVEX_RECORD(PendingChangeListResponse);
MORVEX_RECORD_FIELDS(PendingChangeListResponse, required("data", &R::data))

struct PendingChangeCountResponse {
    std::int64_t count = 0;
};
MORVEX_RECORD(PendingChangeCountResponse);
MORVEX_RECORD_FIELDS(PendingChangeCountResponse, required("count", &R::count))

// The body of a conversation's approval of one change.
struct ApproveRejectRequest {
    Uuid change_id;
    VerificationAction verification_action = VerificationAction::Keep;
};
MORVEX_RECORD(ApproveRejectRequest);
MORVEX_RECORD_FIELDS(ApproveRejectRequest, required("change_id", &R::change_id),
                     defaulted("verification_action", &R::verification_action, VerificationAction::Keep))

// The conversation approval's answer, keys in sorted order.
struct ConversationApproval {
    Uuid change_id;
    std::uint64_t conflicts = 0;
    std::string status = "approved";
};
MORVEX_RECORD(ConversationApproval);
MORVEX_RECORD_FIELDS(ConversationApproval, required("change_id", &R::change_id),
                     required("conflicts", &R::conflicts), required("status", &R::status))

}  // namespace orvel_backend::models

namespace orvel_backend::routes::orchestration {
namespace {

namespace service = services::pending_change_service;

http::Extract<models::PendingChangeListQuery> list_query(const http::Request& request) {
    auto params = http::query_params(request);
    if (!params) return std::unexpected(std::move(params).error());
    auto query = models::PendingChangeListQuery::from_query(params->pairs());
    if (!query) return std::unexpected(http::query_rejection(query.error()));
    return std::move(*query);
}

// The approval's body is optional: without a Content-Type there is none to
// read, and the row's verification mark is kept.
http::Extract<models::VerificationAction> approval_action(const http::Request& request) {
    if (!request.header("Content-Type")) return models::VerificationAction::Keep;
    auto body = json_record<models::ApprovePendingChangeRequest>(request);
    if (!body) return std::unexpected(std::move(body).error());
    return body->verification_action;
}

Result<void> review_one(const db::Pool& pool, UserId user, const Uuid& change_id, bool is_approval) {
    if (is_approval) {
        TRY(service::approve_change(pool, user, change_id, models::VerificationAction::Keep));
    } else {
        TRY(service::reject_change(pool, user, change_id));
    }
    return {};
}

}  // namespace

Result<http::Response> list_pending_changes(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto query = EXTRACT(list_query(request));
    auto details = TRY(service::list_changes(pool, UserId(caller.user_id),
                                             service::ListQuery{query.status, query.entity_type_id}));
    return json_response(models::PendingChangeListResponse{std::move(details)});
}

Result<http::Response> count_pending_changes(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    return json_response(
        models::PendingChangeCountResponse{TRY(service::count_pending(pool, UserId(caller.user_id)))});
}

Result<http::Response> get_pending_change(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(service::get_change_detail(pool, UserId(caller.user_id), id)));
}

Result<http::Response> update_pending_change(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::UpdatePendingChangeRequest>(request));
    if (!body.proposed_values) return std::unexpected(AppError::bad_request("proposed_values required"));
    return json_response(
        TRY(service::update_proposed_values(pool, UserId(caller.user_id), id, *body.proposed_values)));
}

Result<http::Response> approve_pending_change(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto action = EXTRACT(approval_action(request));
    return json_response(TRY(service::approve_change(pool, UserId(caller.user_id), id, action)));
}

Result<http::Response> reject_pending_change(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(path_uuid(request, "id"));
    return json_response(TRY(service::reject_change(pool, UserId(caller.user_id), id)));
}

Result<http::Response> bulk_pending_changes(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::BulkPendingChangeRequest>(request));
    if (body.action != "approve" && body.action != "reject")
        return std::unexpected(AppError::bad_request(
            fmt::format("Invalid action: {}. Must be 'approve' or 'reject'", body.action)));
    models::BulkPendingChangeResponse response;
    // One change after another, each its own approval or rejection: a
    // failure is reported for its change and the rest go on.
    for (const auto& change_id : body.change_ids) {
        auto reviewed = review_one(pool, UserId(caller.user_id), change_id, body.action == "approve");
        if (reviewed) {
            ++response.processed;
        } else {
            response.errors.push_back(models::BulkChangeError{change_id, reviewed.error().fmt()});
        }
    }
    return json_response(response);
}

}  // namespace orvel_backend::routes::orchestration

namespace orvel_backend::routes::agent {
namespace {

namespace service = services::pending_change_service;
namespace sessions = services::agent_session_service;

constexpr std::string_view kRetryRequest = ". Please adjust your payload and retry.";

// What the agent reads in its next turn about a proposal that could not be
// applied, so that it can adjust and propose again.
std::string entity_failure_note(const Result<models::PendingEntityChangeDetail>& detail,
                                const Uuid& change_id, const AppError& failure) {
    std::string change_type = "<unknown>";
    std::string tool_part;
    std::string target_part;
    if (detail) {
        change_type = detail->change.change_type;
        if (detail->change.triggering_tool_call_id)
            tool_part = fmt::format(" (tool_use `{}`)", *detail->change.triggering_tool_call_id);
        if (!detail->entity_type_name.empty())
            target_part = fmt::format(" on `{}`", detail->entity_type_name);
    }
    return fmt::format(
        "[approval failed] Your proposed `{}` change (pending_change_id `{}`){}{} could not be applied. "
        "Reason: {}{}",
        change_type, change_id.to_string(), tool_part, target_part, failure.fmt(), kRetryRequest);
}

void leave_failure_note(const AppState& state, const Uuid& session_id, const Uuid& change_id,
                        std::string note) {
    sessions::NewMessage message;
    message.session_id = session_id;
    message.role = "user";
    message.content = nlohmann::json::array({{{"text", std::move(note)}, {"type", "text"}}});
    message.pending_change_ids = std::vector<Uuid>{change_id};
    (void)sessions::save_message(state.pool, message);
}

void record_approval_step(const AppState& state, const Uuid& session_id, const Uuid& change_id) {
    sessions::NewStep step;
    step.session_id = session_id;
    step.step_type = "user_approval";
    step.tool_input = nlohmann::json{{"action", "approve"}, {"change_id", change_id.to_string()}};
    step.content = "User approved pending change";
    step.pending_change_ids = std::vector<Uuid>{change_id};
    (void)sessions::append_step(state.pool, step);
}

// The seam where the queue of pending file changes joins this route: when
// that queue exists, its change of this id is approved here (a failure leaving
// the agent a note about the file change). Until then no file change exists
// to approve, so the id is unknown.
Result<http::Response> approve_pending_file_change(UserId, const Uuid&, const Uuid&) {
    return std::unexpected(AppError::not_found(std::string(service::kNotFoundMessage)));
}

}  // namespace

Result<http::Response> approve_change(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto session_id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<models::ApproveRejectRequest>(request));
    UserId user(caller.user_id);
    // Steps and notes go into the conversation named by the path: it must be
    // the caller's, or one user could write into another's conversation.
    TRY(sessions::get_session(state.pool, session_id, user));

    auto outcome = service::approve_change(pool, user, body.change_id, body.verification_action);
    if (outcome) {
        record_approval_step(state, session_id, body.change_id);
        return json_response(
            models::ConversationApproval{body.change_id, outcome->conflicts.size(), "approved"});
    }
    auto failure = std::move(outcome).error();
    // Not an entity change the caller may approve: the id may name a
    // pending file change instead.
    if (failure.kind() == error::ErrorKind::NotFound)
        return approve_pending_file_change(user, session_id, body.change_id);
    auto detail = service::get_change_detail(pool, user, body.change_id);
    leave_failure_note(state, session_id, body.change_id,
                       entity_failure_note(detail, body.change_id, failure));
    return std::unexpected(std::move(failure));
}

}  // namespace orvel_backend::routes::agent
