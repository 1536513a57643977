#pragma once

// The unified search: the caller's entity rows and the files of the folders
// the caller may read, ranked together and paged.
//
// Rows are matched as case-insensitive substrings; a row whose type's title
// field equals, begins with or contains the query ranks in tiers 1 to 3, any
// other matching row in tier 4 by the number of its matching fields. A blank
// query browses every row of the selected types, newest changed first. Files
// rank by the tiers of the file side. Hits of equal rank keep rows before
// files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type.hpp"
#include "search/search_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::search_service {

using models::SearchRequest;
using models::SearchResponse;
using models::SearchResult;

inline constexpr std::int64_t kDefaultLimit = 20;
inline constexpr std::int64_t kMaxLimit = 100;

// The page size and start in force: a limit clamped into 1..100 (20 when
// absent), an offset of at least 0.
std::int64_t effective_limit(std::optional<std::int64_t> limit);
std::int64_t effective_offset(std::optional<std::int64_t> offset);

// The folders the file side may walk: none when the request leaves files out
// of its scope or the caller has no read grant and named no root; else the
// named roots inside the caller's read grants (a root outside them is a
// BadRequest), or every read grant when none is named. Grants are read from
// `grants_pool`.
Result<std::vector<std::filesystem::path>> readable_roots(const db::Pool& grants_pool, UserId user,
                                                          const SearchRequest& request);

// Runs both sides at once (the file side on a thread of its own) over
// `roots`, merges, ranks and pages. A failure of either side fails the whole
// search.
Result<SearchResponse> search(const db::Pool& pool, UserId user, const SearchRequest& request,
                              std::vector<std::filesystem::path> roots);

// --- the pieces of the entity side ------------------------------------------------

// The title field of each type that has one: its first text-like field
// (text, email, url, phone, rich text, code), else its first field.
std::map<Uuid, std::string> title_fields_by_type(const std::vector<models::EntityType>& types);

// A string's content, "true"/"false", a number's JSON text; none otherwise.
std::optional<std::string> value_text(const nlohmann::json& value);

// The title field's text when it is not blank, else the first non-blank text
// of the data in key order, else "(untitled)".
std::string display_title(const nlohmann::json& data, const std::optional<std::string>& title_field);

using entity_row_service::RowSearchResult;

// The hit of one row found by the query (already lower-cased).
SearchResult match_entity_row(const RowSearchResult& row, std::string_view lowered_query,
                              const std::optional<std::string>& title_field);

// The hit of one row in browse mode: tier 4, ranked by its last change.
SearchResult browse_result(const RowSearchResult& row);

}  // namespace orvel_backend::services::search_service
