#include "agent/user_agent_defaults_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "llm/agent_settings_service.hpp"

namespace orvel_backend::services::user_agent_defaults_service {
namespace {

// Column names below are this file's constants, never outside text.
enum class ListColumn { EnabledTools, FsRoots, FsWriteRoots };

std::string_view column_name(ListColumn column) {
    switch (column) {
        case ListColumn::EnabledTools:
            return "default_enabled_tools";
        case ListColumn::FsRoots:
            return "default_fs_roots";
        case ListColumn::FsWriteRoots:
            return "default_fs_write_roots";
    }
    return {};
}

// A TEXT[] goes in as a JSON array, element order kept.
constexpr std::string_view kArrayFromJson =
    "ARRAY(SELECT value FROM jsonb_array_elements_text($2::jsonb) WITH ORDINALITY AS e(value, position) "
    "ORDER BY position)";

// The stored list; absent without a row or for NULL.
Result<std::optional<std::vector<std::string>>> read_list(const db::Pool& pool, UserId user,
                                                          ListColumn column) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT to_jsonb({}) AS list FROM user_agent_defaults WHERE user_id = $1",
                    column_name(column)),
        user.value));
    if (!row) return std::optional<std::vector<std::string>>();
    auto stored = TRY(row->opt_json("list"));
    if (!stored || !stored->is_array()) return std::optional<std::vector<std::string>>();
    std::vector<std::string> list;
    for (const auto& entry : *stored)
        if (entry.is_string()) list.push_back(entry.get<std::string>());
    return std::optional(std::move(list));
}

Result<std::optional<Uuid>> read_id(const db::Pool& pool, UserId user, std::string_view column) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} AS id FROM user_agent_defaults WHERE user_id = $1", column), user.value));
    if (!row) return std::optional<Uuid>();
    return row->opt_uuid("id");
}

Result<void> upsert_list(db::Connection& connection, UserId user, ListColumn column,
                         const std::vector<std::string>& list) {
    auto name = column_name(column);
    TRY(connection.execute(
        fmt::format("INSERT INTO user_agent_defaults (user_id, {0}) VALUES ($1, {1}) "
                    "ON CONFLICT (user_id) DO UPDATE SET {0} = EXCLUDED.{0}, updated_at = now()",
                    name, kArrayFromJson),
        user.value, nlohmann::json(list)));
    return {};
}

Result<void> upsert_id(db::Connection& connection, UserId user, std::string_view column,
                       const std::optional<Uuid>& id) {
    TRY(connection.execute(
        fmt::format("INSERT INTO user_agent_defaults (user_id, {0}) VALUES ($1, $2::uuid) "
                    "ON CONFLICT (user_id) DO UPDATE SET {0} = EXCLUDED.{0}, updated_at = now()",
                    column),
        user.value, id));
    return {};
}

// Null clears an existing row's folders; it creates no row.
Result<void> set_folders(db::Connection& connection, UserId user, ListColumn column,
                         const std::optional<std::vector<std::string>>& folders) {
    if (folders) return upsert_list(connection, user, column, *folders);
    TRY(connection.execute(
        fmt::format("UPDATE user_agent_defaults SET {} = NULL, updated_at = now() WHERE user_id = $1",
                    column_name(column)),
        user.value));
    return {};
}

}  // namespace

Result<std::optional<std::vector<std::string>>> get_default_enabled_tools(const db::Pool& pool, UserId user) {
    auto tools = TRY(read_list(pool, user, ListColumn::EnabledTools));
    if (tools && tools->empty()) tools.reset();
    return tools;
}

Result<std::optional<std::vector<std::string>>> get_default_fs_roots(const db::Pool& pool, UserId user) {
    return read_list(pool, user, ListColumn::FsRoots);
}

Result<std::optional<std::vector<std::string>>> get_default_fs_write_roots(const db::Pool& pool,
                                                                           UserId user) {
    return read_list(pool, user, ListColumn::FsWriteRoots);
}

Result<std::optional<Uuid>> get_default_preset_id(const db::Pool& pool, UserId user) {
    return read_id(pool, user, "default_preset_id");
}

Result<std::optional<Uuid>> get_default_persona_id(const db::Pool& pool, UserId user) {
    return read_id(pool, user, "default_persona_id");
}

// The shell and the command lists are edited by the LLM settings, whose
// store reads them; the agent reads them through it.
Result<std::vector<std::string>> get_command_allowlist(const db::Pool& pool, UserId user) {
    return agent_settings_service::get_command_list(pool, user, agent_settings_service::CommandList::Allowlist);
}

Result<std::vector<std::string>> get_command_denylist(const db::Pool& pool, UserId user) {
    return agent_settings_service::get_command_list(pool, user, agent_settings_service::CommandList::Denylist);
}

Result<std::optional<std::string>> get_agent_shell(const db::Pool& pool, UserId user) {
    return agent_settings_service::get_agent_shell(pool, user);
}

Result<void> set_default_enabled_tools(db::Connection& connection, UserId user,
                                       const std::optional<std::vector<std::string>>& tools) {
    return upsert_list(connection, user, ListColumn::EnabledTools,
                       tools.value_or(std::vector<std::string>()));
}

Result<void> set_default_preset_id(db::Connection& connection, UserId user,
                                   const std::optional<Uuid>& preset) {
    return upsert_id(connection, user, "default_preset_id", preset);
}

Result<void> set_default_persona_id(db::Connection& connection, UserId user,
                                    const std::optional<Uuid>& persona) {
    return upsert_id(connection, user, "default_persona_id", persona);
}

Result<void> set_default_fs_roots(db::Connection& connection, UserId user,
                                  const std::optional<std::vector<std::string>>& folders) {
    return set_folders(connection, user, ListColumn::FsRoots, folders);
}

Result<void> set_default_fs_write_roots(db::Connection& connection, UserId user,
                                        const std::optional<std::vector<std::string>>& folders) {
    return set_folders(connection, user, ListColumn::FsWriteRoots, folders);
}

}  // namespace orvel_backend::services::user_agent_defaults_service
