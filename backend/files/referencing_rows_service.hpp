#pragma once

// The rows that reference a file: the file's reference value read from its
// front matter, then every row of the user's native tables whose
// file_reference fields hold that value, grouped by entity type, with the
// rows' verified flags. Only reads.
//
// The file must lie inside the folders the server holds as granted (see
// file_roots); the folders a request names can only narrow them.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::referencing_rows_service {

// The largest file whose front matter is read.
inline constexpr std::uintmax_t kMaxFrontMatterFileBytes = 262'144;

struct ReferencingRow {
    Uuid row_id;
    std::vector<std::string> matched_fields;  // file_reference fields holding the value, in definition order
    bool verified = false;
    nlohmann::json data = nlohmann::json::object();  // every field by name
};
MORVEX_RECORD(ReferencingRow);

struct ReferencingRowGroup {
    Uuid entity_type_id;
    std::string type_name;
    std::uint64_t count = 0;
    std::vector<std::string> columns;  // every field's name, in definition order
    std::vector<ReferencingRow> rows;
};
MORVEX_RECORD(ReferencingRowGroup);

struct ReferencingRowsResponse {
    std::optional<std::string> uid;
    std::vector<ReferencingRowGroup> groups;
};
MORVEX_RECORD(ReferencingRowsResponse);

// Whether a file is searched at all: the extension of its last component
// (after its last dot, a leading dot not counting) is md, markdown, txt, yml
// or yaml in any ASCII case. Reads nothing from the disk.
bool is_front_matter_file(const std::filesystem::path& path);

// The reference value of a text: the first key, in list order, with a
// non-empty value in the leading "---" front matter (lines "key: value",
// quotes stripped); none without front matter or value. Leading white space
// before the opening "---" is skipped; a byte-order mark is not.
std::optional<std::string> split_front_matter(std::string_view text, const std::vector<std::string>& keys);

// The user's front-matter keys in priority order; ["uid"] when none are stored.
// The same read as user_file_settings_service::get_reference_metadata_keys.
Result<std::vector<std::string>> get_reference_metadata_keys(const db::Pool& pool, const Uuid& user_id);

// The user's rows whose file_reference fields hold `value` exactly, grouped
// by native entity type in name order. Types keeping rows as JSON documents
// are not searched. One statement per type with such fields, one for all
// verified flags.
Result<std::vector<ReferencingRowGroup>> find_referencing_rows(const db::Pool& pool, const Uuid& user_id,
                                                               const std::string& value);

// The whole lookup for the file at `path`, which must lie inside the user's
// granted read folders, narrowed to `requested_roots` when it names any (a
// requested root outside the grants is refused). A file of another kind, a directory or a file without a value answers
// uid null with no groups. Refused with BadRequest: no roots, a missing file,
// a path outside the roots or holding a ".." part, a file above kMaxFrontMatterFileBytes, a file
// holding NUL bytes (not text).
Result<ReferencingRowsResponse> referencing_rows_for_file(const db::Pool& pool, const Uuid& user_id,
                                                          const std::vector<std::string>& requested_roots,
                                                          const std::string& path);

}  // namespace orvel_backend::services::referencing_rows_service
