#pragma once

// The agent settings that the LLM settings edit, stored in the user's row of
// user_agent_defaults: the shell, the two command lists and the project
// roots. Each write touches its own column only, creating the user's row
// (every other column at its default) when there is none. A user without a
// row reads as no shell and empty lists.

#include <optional>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::agent_settings_service {

enum class CommandList { Allowlist, Denylist };

// None without a row, for NULL and for text that is blank once trimmed.
Result<std::optional<std::string>> get_agent_shell(const db::Pool& pool, UserId user);
Result<void> set_agent_shell(const db::Pool& pool, UserId user, const std::optional<std::string>& shell);

Result<std::vector<std::string>> get_command_list(const db::Pool& pool, UserId user, CommandList list);
Result<void> set_command_list(const db::Pool& pool, UserId user, CommandList list,
                              const std::vector<std::string>& binaries);

Result<std::vector<std::string>> get_project_roots(const db::Pool& pool, UserId user);
Result<void> set_project_roots(const db::Pool& pool, UserId user, const std::vector<std::string>& roots);

}  // namespace orvel_backend::services::agent_settings_service
