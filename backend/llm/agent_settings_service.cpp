#include "llm/agent_settings_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::agent_settings_service {
namespace {

// The column names are this file's constants, never outside text.
constexpr std::string_view kProjectRoots = "project_roots";

std::string_view column_of(CommandList list) {
    return list == CommandList::Allowlist ? "command_allowlist" : "command_denylist";
}

Result<std::vector<std::string>> read_list(const db::Pool& pool, UserId user, std::string_view column) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT to_jsonb({}) AS list FROM user_agent_defaults WHERE user_id = $1", column),
        user.value));
    std::vector<std::string> list;
    if (!row) return list;
    auto stored = TRY(row->opt_json("list"));
    if (!stored || !stored->is_array()) return list;
    for (const auto& entry : *stored)
        if (entry.is_string()) list.push_back(entry.get<std::string>());
    return list;
}

// The list goes in as a JSON array so that its order survives.
Result<void> write_list(const db::Pool& pool, UserId user, std::string_view column,
                        const std::vector<std::string>& list) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        fmt::format("INSERT INTO user_agent_defaults (user_id, default_enabled_tools, {0}, updated_at) "
                    "VALUES ($1, '{{}}', ARRAY(SELECT value FROM jsonb_array_elements_text($2::jsonb) "
                    "WITH ORDINALITY AS e(value, position) ORDER BY position), now()) "
                    "ON CONFLICT (user_id) DO UPDATE SET {0} = EXCLUDED.{0}, updated_at = now()",
                    column),
        user.value, nlohmann::json(list)));
    return {};
}

}  // namespace

Result<std::optional<std::string>> get_agent_shell(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(
        connection->query_opt("SELECT agent_shell FROM user_agent_defaults WHERE user_id = $1", user.value));
    if (!row) return std::optional<std::string>();
    auto shell = TRY(row->opt_text("agent_shell"));
    if (shell && text::trim(*shell).empty()) shell.reset();
    return shell;
}

Result<void> set_agent_shell(const db::Pool& pool, UserId user, const std::optional<std::string>& shell) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO user_agent_defaults (user_id, default_enabled_tools, agent_shell, updated_at) "
        "VALUES ($1, '{}', $2, now()) "
        "ON CONFLICT (user_id) DO UPDATE SET agent_shell = EXCLUDED.agent_shell, updated_at = now()",
        user.value, shell));
    return {};
}

Result<std::vector<std::string>> get_command_list(const db::Pool& pool, UserId user, CommandList list) {
    return read_list(pool, user, column_of(list));
}

Result<void> set_command_list(const db::Pool& pool, UserId user, CommandList list,
                              const std::vector<std::string>& binaries) {
    return write_list(pool, user, column_of(list), binaries);
}

Result<std::vector<std::string>> get_project_roots(const db::Pool& pool, UserId user) {
    return read_list(pool, user, kProjectRoots);
}

Result<void> set_project_roots(const db::Pool& pool, UserId user, const std::vector<std::string>& roots) {
    return write_list(pool, user, kProjectRoots, roots);
}

}  // namespace orvel_backend::services::agent_settings_service
