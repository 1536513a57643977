#include "agent/agent_defaults_routes.hpp"

#include <fmt/format.h>

#include "agent/agent_defaults_records.hpp"
#include "agent/tool_names.hpp"
#include "agent/user_agent_defaults_service.hpp"
#include "agent/user_loop_limits_service.hpp"
#include "app/auth.hpp"
#include "app/extract.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace defaults = services::user_agent_defaults_service;
namespace loop_limits = services::user_loop_limits_service;
namespace file_access = services::file_access;
using models::UpdateAgentDefaultsRequest;
using FolderList = std::optional<std::vector<std::string>>;

Result<models::AgentDefaultsResponse> read_defaults(const db::Pool& pool, UserId user) {
    models::AgentDefaultsResponse response;
    response.default_enabled_tools = TRY(defaults::get_default_enabled_tools(pool, user));
    response.default_preset_id = TRY(defaults::get_default_preset_id(pool, user));
    response.default_persona_id = TRY(defaults::get_default_persona_id(pool, user));
    response.default_fs_roots = TRY(defaults::get_default_fs_roots(pool, user));
    response.default_fs_write_roots = TRY(defaults::get_default_fs_write_roots(pool, user));
    response.loop_limits = TRY(loop_limits::load_loop_limits(pool, user));
    return response;
}

bool has_any_field(const UpdateAgentDefaultsRequest& body) {
    return body.default_enabled_tools || body.default_preset_id || body.default_persona_id ||
           body.default_fs_roots || body.default_fs_write_roots || body.loop_limits;
}

Result<void> check_tool_names(const std::vector<std::string>& tools) {
    for (const auto& name : tools)
        if (!orvel_backend::agent::known_tool_name(name))
            return std::unexpected(AppError::bad_request(fmt::format("Unknown tool name: '{}'", name)));
    return {};
}

// A preset or persona the defaults name must be one of the caller's; the
// foreign key alone would take another user's and answer a bad id with 500.
Result<void> check_owned(const db::Pool& pool, UserId user, const std::optional<std::optional<Uuid>>& given,
                         std::string_view sql, std::string_view field, std::string_view kind) {
    if (!given || !*given) return {};
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(sql, **given, user.value));
    if (!row)
        return std::unexpected(AppError::bad_request(
            fmt::format("{} names no {} of yours: {}", field, kind, (**given).to_string())));
    return {};
}

// A given folder list, canonical; absent and null pass through.
Result<std::optional<FolderList>> canonical_folders(const std::optional<FolderList>& given) {
    if (!given || !*given) return given;
    return std::optional<FolderList>(TRY(file_access::canonical_grant_list(**given)));
}

Result<void> write_defaults(const db::Pool& pool, UserId user, const UpdateAgentDefaultsRequest& body,
                            const std::optional<FolderList>& read_roots,
                            const std::optional<FolderList>& write_roots,
                            const std::vector<loop_limits::ProfileChange>& changes) {
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    if (body.default_enabled_tools)
        TRY(defaults::set_default_enabled_tools(connection, user, *body.default_enabled_tools));
    if (body.default_preset_id)
        TRY(defaults::set_default_preset_id(connection, user, *body.default_preset_id));
    if (body.default_persona_id)
        TRY(defaults::set_default_persona_id(connection, user, *body.default_persona_id));
    if (read_roots) TRY(defaults::set_default_fs_roots(connection, user, *read_roots));
    if (write_roots) TRY(defaults::set_default_fs_write_roots(connection, user, *write_roots));
    for (const auto& change : changes) TRY(loop_limits::apply_change(connection, user, change));
    return tx.commit();
}

}  // namespace

Result<http::Response> get_agent_defaults(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    return json_response(TRY(read_defaults(state.pool, UserId(caller.user_id))));
}

Result<http::Response> put_agent_defaults(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<UpdateAgentDefaultsRequest>(request));
    if (!has_any_field(body))
        return std::unexpected(AppError::bad_request(std::string(kNothingToUpdateMessage)));
    UserId user(caller.user_id);

    if (body.default_enabled_tools && *body.default_enabled_tools)
        TRY(check_tool_names(**body.default_enabled_tools));
    TRY(check_owned(state.pool, user, body.default_preset_id,
                    "SELECT 1 FROM tool_presets WHERE preset_id = $1 AND user_id = $2", "default_preset_id",
                    "tool preset"));
    TRY(check_owned(state.pool, user, body.default_persona_id,
                    "SELECT 1 FROM personas WHERE persona_id = $1 AND user_id = $2", "default_persona_id",
                    "persona"));
    auto read_roots = TRY(canonical_folders(body.default_fs_roots));
    auto write_roots = TRY(canonical_folders(body.default_fs_write_roots));
    std::vector<loop_limits::ProfileChange> changes;
    if (body.loop_limits) changes = TRY(loop_limits::prepare_changes(state.pool, user, *body.loop_limits));

    TRY(write_defaults(state.pool, user, body, read_roots, write_roots, changes));
    return json_response(TRY(read_defaults(state.pool, user)));
}

}  // namespace orvel_backend::routes::agent
