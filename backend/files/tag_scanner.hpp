#pragma once

// Finds the tags ("#inbox") written in the Markdown notes under a user's
// folders and reports them against the user's bindings and ignored tags.
// The scan only reads: files and three tables.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "files/tag_scan_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::tag_scanner {

// Larger notes are left out (counted as skipped) rather than read whole.
inline constexpr std::uintmax_t kMaxMarkdownFileBytes = 5 * 1024 * 1024;

// One tag found in a text.
struct RawTagMatch {
    std::string tag;                // without "#", letter case as written
    std::string line_text;          // the whole line, without its line break
    std::uint32_t line_number = 0;  // from 1

    bool operator==(const RawTagMatch&) const = default;
};

// The tags of one Markdown text, in text order. A tag is "#" at the start of
// a line or after ASCII white space, then an ASCII letter, then any run of
// ASCII letters, digits and "_". Nothing is found inside fenced blocks
// (``` or ~~~, the fence lines included), inline code or ~~struck~~ text.
std::vector<RawTagMatch> scan_file(std::string_view text);

// SHA-256 of the line without its trailing (Unicode) white space: the same
// line keeps its hash wherever it moves in the file.
Bytes line_text_hash(std::string_view line_text);

// Folders the walk does not enter: a real directory (not a link) named with
// a leading "." (not "." or ".."), or node_modules, target, dist, venv,
// __pycache__. For a root without a last name the whole path is the name.
bool should_skip_dir(const std::filesystem::directory_entry& entry);

// One tag found by the walk, with the file it was found in.
struct FileTagMatch {
    std::string file_path;  // the root joined with the names below it, as UTF-8 (lossy)
    std::string tag;
    std::string line_text;
    std::uint32_t line_number = 0;
};

struct ScanOutput {
    std::vector<FileTagMatch> matches;  // walk order, then text order
    std::uint32_t files_scanned = 0;
    std::uint32_t files_skipped = 0;  // too large, or not readable as UTF-8
};

// Walks each root in turn (a file under two roots is scanned twice). Links
// below a root are not followed and a folder already walked from this root
// is not walked again. Only regular Markdown files that lie inside the roots
// are read. Blocking; never fails: what cannot be read is passed over.
ScanOutput walk_roots(const std::vector<std::filesystem::path>& roots);

// The scan of the given roots (canonical, inside the user's grant) against
// the user's active bindings, ignored tags and stored line states.
Result<models::ScanResponse> scan(const db::Pool& pool, UserId user,
                                  const std::vector<std::filesystem::path>& roots);

}  // namespace orvel_backend::services::tag_scanner
