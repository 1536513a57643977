#pragma once

// What a request may touch on disk. Every file operation goes through here
// before it reads or changes a path:
//
//  1. `effective_roots` turns the roots a request, conversation or workflow
//     names into the roots it may use. The grant is the server's: the user's
//     stored read folders (default_fs_roots) and write folders
//     (default_fs_write_roots), kept canonical. A named root is admitted only
//     when it lies inside a stored grant of the needed kind; it can narrow a
//     grant, never widen it. Naming no root means "all my grants".
//  2. `check_request_path` refuses a path that is not plain text: NUL, a ".."
//     part, an over-long whole or part.
//  3. `resolve_existing` / `resolve_new` canonicalise (every link resolved)
//     and test containment, so a symbolic link whose target leaves the grant
//     is refused like any other outside path.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::file_access {

enum class Access { Read, Write };

// Whole paths longer than this, or one part longer than kMaxPartBytes, are
// refused before the file system sees them.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxPartBytes = 255;

inline constexpr std::string_view kNoRootsMessage =
    "No filesystem roots are configured. Add one in Settings → LLM → File access.";

// The user's stored grants of one kind, canonical, in stored order. Write
// grants are also read grants: Read answers the read folders followed by the
// write folders not already inside one of them. A failing read is a
// Database error.
Result<std::vector<std::filesystem::path>> granted_roots(const db::Pool& pool, UserId user, Access access);

// The roots one request may use. `requested` are the request's roots as sent
// (empty strings dropped); none means every grant of that kind. Each named
// root is checked with `check_request_path`, canonicalised and admitted only
// inside a grant of `access`; a root outside every grant is a 400
// "Root outside the folders granted in Settings: {}". When nothing is left:
// 400 `kNoRootsMessage`.
Result<std::vector<std::filesystem::path>> effective_roots(const db::Pool& pool, UserId user, Access access,
                                                           const std::vector<std::string>& requested);

// 400 for a path with a NUL byte ("Path contains a NUL byte"), a ".." part
// ("Path may not contain '..': {}"), or beyond the length limits
// ("Path is too long"). An empty path passes (callers decide what it means).
Result<void> check_request_path(std::string_view path);

// An existing path made canonical and checked against `roots`.
// Refusals, in order: `check_request_path`; nothing there: 400 with
// `not_found_message` filled with the path as sent (e.g. "File not found: {}");
// other canonicalisation failure: 500 "Cannot access {}: {}"; outside every
// root: 400 "Path outside allowed roots: {}" (the canonical path).
Result<std::filesystem::path> resolve_existing(std::string_view path, const std::vector<std::filesystem::path>& roots,
                                               std::string_view not_found_message);

// A path that may not exist yet: its parent must exist and is canonicalised,
// then joined with the last part. When something already exists at the path
// and is a symbolic link, the link is resolved like `resolve_existing` does,
// so writing through a link that leaves the grant is refused.
// Refusals: `check_request_path`; no last part: 400 "Path has no name: {}";
// parent missing: 400 "Parent folder not found: {}"; outside every root:
// 400 "Path outside allowed roots: {}".
Result<std::filesystem::path> resolve_new(std::string_view path, const std::vector<std::filesystem::path>& roots);

// Canonicalise folders a user stores as grants: each must be an absolute,
// existing directory (400 "Folder not found: {}" / "Not a folder: {}" /
// "Folder must be an absolute path: {}"); empty strings are dropped,
// duplicates kept once, order kept.
Result<std::vector<std::string>> canonical_grant_list(const std::vector<std::string>& folders);

}  // namespace orvel_backend::services::file_access
