#pragma once

// The folders a user granted for file access, as the server keeps them, and
// the containment test every file operation passes before it touches a path.
//
// The grant is read on the server, never taken from a request: a request
// may name folders only to narrow what was granted. The store is the user's
// read allow-list in their agent defaults (user_agent_defaults.default_fs_roots,
// written by the agent-defaults settings). Until that table exists, nothing
// counts as granted.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::file_roots {

// The user's granted read folders in stored order, empty ones dropped; empty
// when none are stored. A failing read is a Database error.
Result<std::vector<std::string>> granted_read_roots(const db::Pool& pool, const Uuid& user_id);

// Whether `path`, already canonical, lies inside one of the roots, compared
// component by component (so /a/proj2 is not inside /a/proj; a root contains
// itself). Each root is canonicalised first, or compared as given when that
// fails; empty roots contain nothing; a path with a ".." part is inside none.
bool is_within_roots(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

}  // namespace orvel_backend::services::file_roots
