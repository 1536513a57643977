#pragma once

// The file uid index: per user, the reference value a text file carries in
// its front matter (its "uid:" line by default, see the user's file settings)
// mapped to where the file lies, so that a file_reference field can be
// followed without walking the folders. A rebuild over the roots a request
// may read is the only thing that fills it; a move through the filesystem
// routes carries its rows along.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::uid_index_service {

// Only the beginning of a file can hold the front matter that matters.
inline constexpr std::size_t kFrontMatterReadBytes = 8192;

struct RebuildCounts {
    std::uint64_t indexed = 0;  // files read: their value stored, or their rows removed for want of one
    std::uint64_t skipped = 0;  // files whose stored modification time is unchanged
};

// Whether a file's name makes it a candidate: Markdown, or the extension
// markdown, txt, yml or yaml, ignoring ASCII case.
bool is_indexable_file(const std::filesystem::path& path);

// Whether a stored location may be trusted under `roots` (canonical): it lies
// inside one of them as written, and, when it still resolves, its canonical
// form does too, so a link that leads out of the roots is not.
bool is_inside_roots(const std::filesystem::path& location, const std::vector<std::filesystem::path>& roots);

// Walks each root (canonical, as the caller's read grant gives them), depth
// first, and stores the value of every indexable file under its location as
// walked (the root joined with the names below it). Without `force`, a file
// whose stored modification time (whole seconds) is unchanged is not read.
// Linked folders inside the roots are walked once; links leading out of the
// roots are passed over. Then the prune: every stored row of the user whose
// file is gone or lies outside the roots is removed.
// Failures are Internal errors whose message says what failed: reading the
// reference keys, listing a folder ("read_dir({}): {}"), reading the next
// entry ("entry({}): {}"), a statement. What was written before a failure
// stays; the prune runs only after a whole walk.
Result<RebuildCounts> rebuild_index(const db::Pool& pool, const Uuid& user_id,
                                    const std::vector<std::filesystem::path>& roots, bool force);

// The stored location of the user's file carrying `uid`, compared exactly.
Result<std::optional<std::string>> find_by_uid(const db::Pool& pool, const Uuid& user_id,
                                               const std::string& uid);

// After a file or folder moved from `from` to `to` (location texts): rows
// stored at `from`, or below it when it was a folder, now point to the same
// place under `to`. Returns how many rows moved.
Result<std::uint64_t> follow_move(const db::Pool& pool, const Uuid& user_id, const std::string& from,
                                  const std::string& to);

}  // namespace orvel_backend::services::uid_index_service
