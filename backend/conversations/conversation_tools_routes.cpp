#include "conversations/conversation_tools_routes.hpp"

#include <fmt/format.h>

#include "agent/agent_session_service.hpp"
#include "agent/session_row_reading.hpp"
#include "agent/tool_names.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/request_reading.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace row_reading = orvel_backend::agent::row_reading;

Result<void> check_tool_names(const std::vector<std::string>& tools) {
    for (const auto& name : tools)
        if (!orvel_backend::agent::known_tool_name(name))
            return std::unexpected(AppError::bad_request(fmt::format("Unknown tool name: '{}'", name)));
    return {};
}

// Whether the server is one of the user's and switched on. Until the MCP
// area brings its table there is no server to name.
Result<bool> is_usable_mcp_server(db::Connection& connection, UserId user, const Uuid& server_id) {
    auto table = TRY(connection.query_one("SELECT to_regclass('public.mcp_servers') IS NOT NULL AS present"));
    if (!TRY(table.boolean("present"))) return false;
    auto row = TRY(connection.query_opt(
        "SELECT 1 FROM mcp_servers WHERE mcp_server_id = $1 AND user_id = $2 AND enabled", server_id,
        user.value));
    return row.has_value();
}

}  // namespace

Result<http::Response> update_conversation_tools(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::UpdateConversationToolsRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, user));
    if (!body.enabled_tools)
        return std::unexpected(AppError::bad_request(std::string(kEnabledToolsRequired)));
    const auto& tools = *body.enabled_tools;
    if (tools) TRY(check_tool_names(*tools));

    auto connection = TRY(state.pool.acquire());
    TRY(connection->execute(fmt::format("UPDATE agent_sessions SET enabled_tools = {}, updated_at = now() "
                                        "WHERE session_id = $1 AND user_id = $2",
                                        row_reading::array_parameter(3, "text", true)),
                            conversation_id, user.value,
                            tools ? std::optional(nlohmann::json(*tools)) : std::nullopt));
    return http::Response::empty(204);
}

Result<http::Response> update_conversation_mcp_servers(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::UpdateConversationMcpServersRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, user));
    {
        auto connection = TRY(state.pool.acquire());
        for (const auto& server_id : body.active_mcp_servers)
            if (!TRY(is_usable_mcp_server(*connection, user, server_id)))
                return std::unexpected(
                    AppError::bad_request("No MCP server with id " + server_id.to_string()));
    }
    TRY(sessions::set_active_mcp_servers(state.pool, conversation_id, user, body.active_mcp_servers));
    return http::Response::empty(204);
}

}  // namespace orvel_backend::routes::agent
