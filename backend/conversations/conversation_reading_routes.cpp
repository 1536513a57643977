#include "conversations/conversation_reading_routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/agent_iteration_snapshot_service.hpp"
#include "agent/agent_session_service.hpp"
#include "agent/blob_store.hpp"
#include "agent/checklist_service.hpp"
#include "agent/registry.hpp"
#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "agent/session_tool_resolution_service.hpp"
#include "agent/tool_preset_service.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_cost.hpp"
#include "conversations/conversation_listing.hpp"
#include "conversations/conversation_reading_records.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/mcp_process_pool.hpp"
#include "conversations/request_reading.hpp"
#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "http/extract.hpp"

namespace orvel_backend::routes::agent {

namespace {

namespace sessions = services::agent_session_service;
namespace snapshots = services::agent_iteration_snapshot_service;
namespace checklist = services::checklist_service;
namespace listing = services::conversation_listing;
namespace cost = services::conversation_cost;
namespace tool_resolution = services::session_tool_resolution_service;
namespace presets = services::tool_preset_service;
namespace blob_store = orvel_backend::agent::blob_store;
namespace registry = orvel_backend::agent::registry;
namespace streams = orvel_backend::agent::streams;

constexpr std::string_view kNotFound = "not found";

AppError not_found() {
    return AppError::not_found(std::string(kNotFound));
}

// The query string's keys that a route names, each at most once; other keys
// are ignored. Refusals are the HTTP layer's plain-text 400s.
class QueryReader {
public:
    explicit QueryReader(http::QueryParams params) : params_(std::move(params)) {}

    http::Extract<std::optional<std::string>> text(std::string_view key) const {
        auto values = params_.all(key);
        if (values.size() > 1)
            return std::unexpected(http::query_rejection(fmt::format("duplicate field `{}`", key)));
        if (values.empty()) return std::optional<std::string>();
        return std::optional(std::move(values.front()));
    }

    http::Extract<std::optional<bool>> boolean(std::string_view key) const {
        auto value = text(key);
        if (!value) return std::unexpected(std::move(value).error());
        if (!*value) return std::optional<bool>();
        if (**value == "true") return std::optional(true);
        if (**value == "false") return std::optional(false);
        return std::unexpected(
            http::query_rejection(fmt::format("{}: provided string was not `true` or `false`", key)));
    }

    http::Extract<std::optional<Uuid>> uuid(std::string_view key) const {
        auto value = text(key);
        if (!value) return std::unexpected(std::move(value).error());
        if (!*value) return std::optional<Uuid>();
        auto id = Uuid::parse(**value);
        if (!id)
            return std::unexpected(http::query_rejection(
                fmt::format("{}: UUID parsing failed: {}", key, Uuid::parse_failure(**value))));
        return std::optional(*id);
    }

private:
    http::QueryParams params_;
};

http::Extract<QueryReader> read_query(const http::Request& request) {
    auto params = http::query_params(request);
    if (!params) return std::unexpected(std::move(params).error());
    return QueryReader(std::move(*params));
}

void publish_checklist_changed(const AppState& state, const Uuid& conversation_id) {
    if (state.agent_streams)
        streams::publish(*state.agent_streams, conversation_id,
                         orvel_backend::agent::events::ChecklistChanged{});
}

}  // namespace

Result<http::Response> get_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    models::ConversationDetail detail;
    detail.session = TRY(sessions::get_session(state.pool, id, UserId(caller.user_id)));
    detail.messages = TRY(sessions::load_messages(state.pool, id));
    auto usage = TRY(listing::subagent_usage(state.pool, {id}));
    if (auto found = usage.find(id); found != usage.end())
        detail.subagent_model_usage = std::move(found->second);
    return json_response(detail);
}

Result<http::Response> update_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::UpdateConversationRequest>(request));
    UserId user(caller.user_id);
    // Another user's conversation is not found here too, rather than a 204
    // that would report an update that never happened.
    TRY(require_own_conversation(state.pool, id, user));
    auto connection = TRY(state.pool.acquire());
    if (body.title)
        TRY(connection->execute(
            "UPDATE agent_sessions SET title = $3, updated_at = now() WHERE session_id = $1 AND user_id = $2",
            id, user.value, *body.title));
    if (body.capture_snapshots)
        TRY(
            connection->execute("UPDATE agent_sessions SET capture_snapshots = $3, updated_at = now() "
                                "WHERE session_id = $1 AND user_id = $2",
                                id, user.value, *body.capture_snapshots));
    return http::Response::empty(204);
}

Result<http::Response> delete_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    UserId user(caller.user_id);
    auto archived = TRY([&]() -> Result<db::QueryResult> {
        auto connection = TRY(state.pool.acquire());
        return connection->execute(
            "UPDATE agent_sessions SET status = 'archived', updated_at = now() WHERE session_id = $1 AND "
            "user_id = $2",
            id, user.value);
    }());
    if (archived.affected() == 0) return std::unexpected(not_found());
    // An archived conversation spends nothing more: its running turn stops
    // (what it produced so far is stored by the turn's finaliser) and it
    // stops holding pooled MCP server processes.
    if (state.running_turns) state.running_turns->stop(id);
    services::mcp_process_pool::release_session(services::mcp_process_pool::shared_pool(), id);
    return http::Response::empty(204);
}

Result<http::Response> list_steps(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    return json_response(TRY(sessions::list_steps(state.pool, id)));
}

Result<http::Response> preview_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(read_body<models::PreviewConversationRequest>(request));
    UserId user(caller.user_id);
    models::PreviewConversationResponse answer;
    // An explicit list is shown as sent: the preview stores nothing, and
    // creation checks the names when the conversation is made.
    if (body.enabled_tools) {
        answer.enabled_tools = std::move(body.enabled_tools);
        return json_response(answer);
    }
    auto pairs = registry::catalogue_pairs(registry::kBackendRunsLocally);
    auto resolved = TRY(tool_resolution::resolve_enabled_tools(state.pool, user, std::nullopt,
                                                               body.enabled_tools_preset_id, pairs));
    answer.enabled_tools = std::move(resolved.enabled_tools);
    answer.preset_id = resolved.preset_id;
    if (resolved.preset_id)
        if (auto preset = presets::get_preset(state.pool, user, *resolved.preset_id))
            answer.preset_name = preset->name;
    return json_response(answer);
}

Result<http::Response> list_conversations(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto query = EXTRACT(read_query(request));
    listing::ListFilter filter;
    filter.entry_point = EXTRACT(query.text("entry_point"));
    filter.entry_point_id = EXTRACT(query.uuid("entry_point_id"));
    filter.include_workers = EXTRACT(query.boolean("include_workers")).value_or(false);
    if (auto q = EXTRACT(query.text("q"))) filter.search = listing::search_text(*q);
    if (auto status = EXTRACT(query.text("status"))) filter.statuses = listing::parse_status_list(*status);
    if (auto after = EXTRACT(query.text("after"))) filter.skip = listing::parse_skip(*after);
    if (auto sort = EXTRACT(query.text("sort"))) filter.order = listing::parse_order(*sort);
    return json_response(TRY(listing::list_conversations(state.pool, UserId(caller.user_id), filter)));
}

Result<http::Response> search_message_hits(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto query = EXTRACT(read_query(request));
    auto q = EXTRACT(query.text("q"));
    if (!q) return http::query_rejection("missing field `q`");
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    auto search = listing::search_text(*q);
    if (!search) return json_response(std::vector<models::MessageHit>());
    return json_response(TRY(listing::message_hits(state.pool, id, *search)));
}

Result<http::Response> list_context_snapshots(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    return json_response(TRY(snapshots::list_snapshots(state.pool, id)));
}

Result<http::Response> get_context_snapshot(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto snapshot_id = EXTRACT(read_path_id(request, "snapshot_id"));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    auto snapshot = TRY(snapshots::get_snapshot(state.pool, snapshot_id));
    if (!snapshot || snapshot->session_id != id) return std::unexpected(not_found());
    return json_response(*snapshot);
}

Result<http::Response> get_context_snapshot_tools(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto snapshot_id = EXTRACT(read_path_id(request, "snapshot_id"));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    auto owner = TRY(snapshots::get_tools_owner(state.pool, snapshot_id));
    if (!owner || owner->session_id != id) return std::unexpected(not_found());
    return json_response(models::SnapshotTools{owner->snapshot_id, owner->iteration,
                                               owner->tools_full.value_or(nlohmann::json()),
                                               owner->tools_digest});
}

Result<http::Response> get_tool_result_blob(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto ref_id = EXTRACT(read_path_id(request, "ref_id"));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    auto blob = TRY(blob_store::get_blob(state.pool, id, ref_id));
    if (!blob) return std::unexpected(not_found());
    return json_response(models::ToolResultBlobView{
        blob->ref_id, std::move(blob->tool_name), std::move(blob->status), std::move(blob->summary),
        std::move(blob->body), blob->size_bytes, std::move(blob->kind)});
}

Result<http::Response> get_conversation_cost(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto query = EXTRACT(read_query(request));
    auto include_descendants = EXTRACT(query.boolean("include_descendants")).value_or(false);
    UserId user(caller.user_id);
    TRY(require_own_conversation(state.pool, id, user));
    return json_response(TRY(cost::get_cost(state.pool, user, id, include_descendants)));
}

Result<http::Response> list_workers(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    UserId user(caller.user_id);
    TRY(require_own_conversation(state.pool, id, user));
    return json_response(TRY(cost::list_child_sessions(state.pool, user, id)));
}

Result<http::Response> list_checklist(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    return json_response(TRY(checklist::list_items(state.pool, id)));
}

Result<http::Response> delete_checklist_item(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto id = EXTRACT(read_path_id(request));
    auto item_id = EXTRACT(read_path_id(request, "item_id"));
    TRY(require_own_conversation(state.pool, id, UserId(caller.user_id)));
    TRY(checklist::delete_item(state.pool, id, item_id));
    publish_checklist_changed(state, id);
    return http::Response::empty(204);
}

Result<http::Response> get_tool_catalog(http::Request& request, const AppState&) {
    // The catalogue is the same for every user, but only for a signed-in one.
    (void)TRY(auth::request_user(request));
    auto entries = nlohmann::ordered_json::array();
    for (const auto& entry : registry::tool_catalogue(registry::kBackendRunsLocally))
        entries.push_back(orvel_backend::agent::tool::catalogue_entry_json(entry));
    return http::Response::bytes(200, "application/json", entries.dump());
}

}  // namespace orvel_backend::routes::agent
