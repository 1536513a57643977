#pragma once

// The tag scan on the wire: its request body and its answer.

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// POST /api/automation/tag-scan: the folders to scan. They only narrow the
// folders the user granted; none means every granted folder.
struct ScanRequest {
    std::vector<std::string> roots;
};
MORVEX_RECORD(ScanRequest);

// One occurrence of a bound tag.
struct TagMatch {
    std::string file_path;
    std::uint32_t line_number = 0;
    std::string line_text;
    std::string line_text_hash;  // SHA-256 of the line, standard Base64 (44 characters)
    std::string prior_state;     // the status stored for this line, or "untouched"
};
MORVEX_RECORD(TagMatch);

// A tag with an active binding that occurs at least once.
struct BoundTag {
    std::string tag;
    Uuid binding_id;
    Uuid workflow_id;
    std::string workflow_name;
    std::string workflow_execution_mode;
    std::vector<TagMatch> matches;
};
MORVEX_RECORD(BoundTag);

// A tag that occurs without a binding and is not ignored.
struct UnboundTag {
    std::string tag;
    std::uint32_t occurrence_count = 0;
};
MORVEX_RECORD(UnboundTag);

struct ScanStats {
    std::uint32_t files_scanned = 0;
    std::uint32_t files_skipped = 0;
    std::uint32_t matches_found = 0;  // every occurrence: bound, ignored and unbound
    std::uint64_t duration_ms = 0;
};
MORVEX_RECORD(ScanStats);

struct ScanResponse {
    std::vector<BoundTag> bound;
    std::vector<UnboundTag> discovered_unbound;
    ScanStats scan_stats;
};
MORVEX_RECORD(ScanResponse);

}  // namespace orvel_backend::models
