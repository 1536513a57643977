#pragma once

// The user's file settings (table user_file_settings): the front-matter keys,
// in priority order, whose value identifies a file for file-reference fields.

#include <string>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::user_file_settings_service {

// The stored keys unchanged; ["uid"] without a row or for an empty list.
Result<std::vector<std::string>> get_reference_metadata_keys(const db::Pool& pool, UserId user);

// Stores the keys trimmed of white space, blank ones dropped, each kept once
// (byte-equal, so case matters) in order of first appearance; ["uid"] when
// nothing is left. Returns the list as stored.
Result<std::vector<std::string>> set_reference_metadata_keys(const db::Pool& pool, UserId user,
                                                             const std::vector<std::string>& keys);

}  // namespace orvel_backend::services::user_file_settings_service
