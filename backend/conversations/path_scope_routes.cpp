#include "conversations/path_scope_routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/agent_session_service.hpp"
#include "agent/session_row_reading.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/request_reading.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace file_access = services::file_access;
namespace row_reading = orvel_backend::agent::row_reading;

// Each path made canonical inside the user's grants of `access`; a path
// outside them, or missing, refuses the whole request.
Result<std::vector<std::string>> granted_paths(const db::Pool& pool, UserId user,
                                               const std::vector<std::string>& paths,
                                               file_access::Access access) {
    std::vector<std::string> canonical;
    if (paths.empty()) return canonical;
    auto roots = TRY(file_access::granted_roots(pool, user, access));
    for (const auto& path : paths)
        canonical.push_back(TRY(file_access::resolve_existing(path, roots, "Path not found: {}")).string());
    return canonical;
}

struct StoredScope {
    std::vector<std::string> input_files;
    std::vector<std::string> input_folders;
    std::vector<std::string> write_folders;
    bool scope_to_paths = false;
    std::optional<std::string> primary_folder;
};

Result<std::vector<std::string>> text_list(const db::Row& row, std::string_view column) {
    auto value = TRY(row.json(column));
    return value.get<std::vector<std::string>>();
}

// The step the conversation's log records for the change, built from what
// was stored.
sessions::NewStep scope_step(const Uuid& conversation_id, const StoredScope& scope) {
    sessions::NewStep step{conversation_id};
    step.step_type = "path_scope_update";
    step.tool_input =
        nlohmann::json{{"input_files", scope.input_files},
                       {"input_folders", scope.input_folders},
                       {"write_folders", scope.write_folders},
                       {"scope_to_paths", scope.scope_to_paths},
                       {"primary_folder", scope.primary_folder ? nlohmann::json(*scope.primary_folder)
                                                               : nlohmann::json(nullptr)}};
    step.content =
        fmt::format("User updated path scope: {} file(s), {} folder(s), {} writable, restricted={}",
                    scope.input_files.size(), scope.input_folders.size(), scope.write_folders.size(),
                    scope.scope_to_paths);
    return step;
}

}  // namespace

Result<http::Response> set_path_scope(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    UserId user(caller.user_id);
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::SetPathScopeRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, user));
    if (body.scope_to_paths && body.input_files.empty() && body.input_folders.empty())
        return std::unexpected(AppError::bad_request(std::string(kScopedModeNeedsPaths)));

    // The primary folder names one of this request's folders exactly as sent;
    // what is stored is that folder's canonical form.
    std::optional<std::size_t> primary_index;
    bool is_primary_given = body.primary_folder.has_value();
    if (body.primary_folder && *body.primary_folder) {
        auto trimmed = text::trim(**body.primary_folder);
        if (!trimmed.empty()) {
            auto found = std::ranges::find(body.input_folders, trimmed);
            if (found == body.input_folders.end())
                return std::unexpected(AppError::bad_request(std::string(kPrimaryFolderNotScoped)));
            primary_index = static_cast<std::size_t>(found - body.input_folders.begin());
        }
    }

    using enum file_access::Access;
    auto input_files = TRY(granted_paths(state.pool, user, body.input_files, Read));
    auto input_folders = TRY(granted_paths(state.pool, user, body.input_folders, Read));
    std::vector<std::string> write_folders;
    if (body.write_folders) write_folders = TRY(granted_paths(state.pool, user, *body.write_folders, Write));
    std::optional<std::string> primary_folder;
    if (primary_index) primary_folder = input_folders[*primary_index];

    StoredScope stored;
    {
        auto connection = TRY(state.pool.acquire());
        auto row = TRY(connection->query_opt(
            fmt::format(
                "UPDATE agent_sessions SET input_files = {}, input_folders = {}, scope_to_orvel = $5, "
                "write_folders = CASE WHEN $7 THEN {} ELSE write_folders END, "
                "primary_folder = CASE WHEN $9 THEN $8 ELSE primary_folder END, updated_at = now() "
                "WHERE session_id = $1 AND user_id = $2 "
                "RETURNING to_jsonb(input_files) AS input_files, to_jsonb(input_folders) AS input_folders, "
                "to_jsonb(write_folders) AS write_folders, scope_to_orvel, primary_folder",
                row_reading::array_parameter(3, "text", false),
                row_reading::array_parameter(4, "text", false),
                row_reading::array_parameter(6, "text", false)),
            conversation_id, user.value, nlohmann::json(input_files), nlohmann::json(input_folders),
            body.scope_to_paths, nlohmann::json(write_folders), body.write_folders.has_value(),
            primary_folder, is_primary_given));
        // Deleted since the ownership read.
        if (!row) return std::unexpected(AppError::not_found("not found"));
        stored = {.input_files = TRY(text_list(*row, "input_files")),
                  .input_folders = TRY(text_list(*row, "input_folders")),
                  .write_folders = TRY(text_list(*row, "write_folders")),
                  .scope_to_paths = TRY(row->boolean("scope_to_orvel")),
                  .primary_folder = TRY(row->opt_text("primary_folder"))};
    }
    // The log entry is a record of the change, not part of it.
    (void)sessions::append_step(state.pool, scope_step(conversation_id, stored));

    nlohmann::ordered_json answer;
    answer["input_files"] = stored.input_files;
    answer["input_folders"] = stored.input_folders;
    answer["scope_to_paths"] = stored.scope_to_paths;
    answer["status"] = "ok";
    answer["write_folders"] = stored.write_folders;
    return http::Response::bytes(200, "application/json", answer.dump());
}

}  // namespace orvel_backend::routes::agent
