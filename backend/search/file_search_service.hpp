#pragma once

// The file side of the search: walks the folders a caller may read, keeps
// the most recently modified files up to a cap, and matches the query
// against each file's name, its path below the walked folder and, where
// worthwhile, its text.
//
// The walk honours ignore files (see ignore_rules), skips hidden entries
// (names beginning with a dot), and keeps a set of the folders it entered by
// device and inode, so a folder reached twice (through a link, or a link
// loop) is walked once. A link is followed only when its target lies inside
// the allowed roots. Nothing on the walk is reported: what cannot be read is
// passed over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "search/search_records.hpp"

namespace orvel_backend::services::file_search_service {

inline constexpr std::size_t kWalkCap = 5000;
inline constexpr std::uint64_t kContentLimitBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kNonTextWindowBytes = 8192;

struct FileSearchRequest {
    std::string query = {};  // exactly as sent
    // Canonical folders the caller may read (its grants, narrowed by the request).
    std::vector<std::filesystem::path> roots = {};
    // Folders to walk instead of the roots; one outside every root is not walked.
    std::optional<std::vector<std::string>> root_filter = std::nullopt;
    std::optional<std::string> path_prefix = std::nullopt;
    bool file_names_only = false;
    std::size_t walk_cap = kWalkCap;
};

struct FileHit {
    models::FileResultPayload payload;
    models::RankKey rank;
};

struct FileSearchOutcome {
    std::vector<FileHit> hits;  // in rank order
    std::uint64_t files_examined = 0;
    bool files_truncated = false;
};

// The whole search on the calling thread; never fails.
FileSearchOutcome search_files(const FileSearchRequest& request);

// The same on a thread of its own, so that the caller's thread can do other
// work meanwhile; no roots answers at once. The only failure is the thread's:
// Internal "file search join: ...".
class PendingFileSearch {
public:
    explicit PendingFileSearch(FileSearchRequest request);
    ~PendingFileSearch();
    PendingFileSearch(const PendingFileSearch&) = delete;
    PendingFileSearch& operator=(const PendingFileSearch&) = delete;

    Result<FileSearchOutcome> wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvel_backend::services::file_search_service
