#pragma once

// Moving or renaming one file or folder inside the roots a request may
// change, at once and without the approval queue, then carrying what the
// database keeps under the old path (the uid index) to the new one.

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "files/uid_route_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::path_move_service {

// Moves `from_path` to `to_path` (the whole new path) with one rename that
// never replaces anything. `roots` are canonical (the caller's write grant).
// Refusals, first failing step answering:
//   the path checks of file_access (NUL, "..", length) on either path;
//   400 "Source not found: {}" (from_path as sent); 500 "Cannot access {}: {}";
//   400 "Source outside allowed roots: {}" (canonical source);
//   500 "Cannot stat {}: {}";
//   400 "Destination already exists: {}" (to_path as sent, also when the
//       rename finds something there);
//   400 "Destination has no parent: {}"; 400 "Destination parent not found ({}): {}"
//       (the parent as written, the system error);
//   400 "Destination outside allowed roots: {}" (canonical parent);
//   400 "Destination has no name: {}";
//   500 "Failed to move {} → {}: {}".
// Once the rename succeeded the answer is the move, whatever the index
// update meets (its failure is logged; the next rebuild mends the index).
Result<models::MoveResponse> move_path(const db::Pool& pool, const Uuid& user_id,
                                       const std::vector<std::filesystem::path>& roots,
                                       const std::string& from_path, const std::string& to_path);

}  // namespace orvel_backend::services::path_move_service
