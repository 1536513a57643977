#pragma once

// The user's agent defaults (table user_agent_defaults, one optional row per
// user): what a new conversation starts with, the folders the user granted
// for reading and writing, and the command tools' additions. A user without
// a row has no preference anywhere; each read turns that into its fallback.

#include <optional>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
class Connection;
}  // namespace orvel_backend::db

namespace orvel_backend::services::user_agent_defaults_service {

// Absent without a row and for a stored empty list.
Result<std::optional<std::vector<std::string>>> get_default_enabled_tools(const db::Pool& pool, UserId user);
// Absent without a row or for NULL; a stored empty list stays empty (explicitly no folders).
Result<std::optional<std::vector<std::string>>> get_default_fs_roots(const db::Pool& pool, UserId user);
// The folders the user lets be changed; mapped like get_default_fs_roots.
Result<std::optional<std::vector<std::string>>> get_default_fs_write_roots(const db::Pool& pool, UserId user);
Result<std::optional<Uuid>> get_default_preset_id(const db::Pool& pool, UserId user);
Result<std::optional<Uuid>> get_default_persona_id(const db::Pool& pool, UserId user);
// Empty without a row.
Result<std::vector<std::string>> get_command_allowlist(const db::Pool& pool, UserId user);
Result<std::vector<std::string>> get_command_denylist(const db::Pool& pool, UserId user);
// Absent without a row, for NULL and for text that is blank once trimmed;
// otherwise the stored text unchanged.
Result<std::optional<std::string>> get_agent_shell(const db::Pool& pool, UserId user);

// Writes, each one statement on the caller's connection (so that several go
// into one transaction). A row is created with the first write, every other
// column at its default; each write also moves updated_at.

// Null empties the list (stored as '{}', which reads as no preference).
Result<void> set_default_enabled_tools(db::Connection& connection, UserId user,
                                       const std::optional<std::vector<std::string>>& tools);
Result<void> set_default_preset_id(db::Connection& connection, UserId user,
                                   const std::optional<Uuid>& preset);
Result<void> set_default_persona_id(db::Connection& connection, UserId user,
                                    const std::optional<Uuid>& persona);
// Folder lists are stored as given: callers canonicalise them first. Null
// clears the column of an existing row and creates none.
Result<void> set_default_fs_roots(db::Connection& connection, UserId user,
                                  const std::optional<std::vector<std::string>>& folders);
Result<void> set_default_fs_write_roots(db::Connection& connection, UserId user,
                                        const std::optional<std::vector<std::string>>& folders);

}  // namespace orvel_backend::services::user_agent_defaults_service
