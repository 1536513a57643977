#pragma once

// The forms of the search: the request of POST /api/search, the hits of both
// sides with their rank key, the answer, and the narrower answer of the older
// GET /api/orchestration/search.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

using SearchTime = std::chrono::sys_time<std::chrono::microseconds>;

enum class SearchScope { Entities, Files };
MORVEX_ENUM(SearchScope);

struct SearchRequest {
    std::string q;
    std::vector<SearchScope> scope;  // empty: both sides
    std::optional<std::vector<Uuid>> entity_type_ids;
    std::optional<std::vector<Uuid>> group_ids;
    // Folders inside the caller's read grants; empty: every grant.
    std::vector<std::string> roots;
    std::optional<std::vector<std::string>> root_filter;
    std::optional<std::string> path_prefix;
    bool file_names_only = false;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
MORVEX_RECORD(SearchRequest);

// The order of every list of hits: tier ascending, then score and time
// descending. Never written out.
struct RankKey {
    std::uint8_t score_tier = 4;
    std::int64_t score = 0;
    SearchTime updated_at{};
};
// True when `left` ranks before `right`.
bool ranks_before(const RankKey& left, const RankKey& right);

struct FileResultPayload {
    std::string path;           // relative to the walked folder
    std::string absolute_path;  // canonical, links resolved
    std::string title;          // the same text as path
    std::optional<std::string> snippet;
    std::uint64_t match_count = 0;
    std::optional<std::uint64_t> first_match_line;
    std::uint16_t score_tier = 4;
    bool content_scanned = false;
    SearchTime updated_at{};
};
MORVEX_RECORD(FileResultPayload);

enum class MatchedFieldRole { Display, Body, None };
MORVEX_ENUM(MatchedFieldRole);

struct EntityResultPayload {
    Uuid row_id;
    Uuid entity_type_id;
    std::string entity_type_label;
    std::optional<std::string> group_name;
    std::string title;
    std::optional<std::string> matched_field;
    MatchedFieldRole matched_field_role = MatchedFieldRole::None;
    std::optional<std::string> snippet;
    std::vector<std::string> also_matches_in;
    nlohmann::json data;
    std::uint16_t score_tier = 4;
    SearchTime created_at{};
    SearchTime updated_at{};
    // Filled only by the spatial search; left out of the JSON when absent.
    std::optional<std::string> matched_geo_field;
    std::optional<std::string> relation;
    std::optional<double> distance_m;
    std::optional<nlohmann::json> geometry;
};
MORVEX_RECORD(EntityResultPayload);

// One hit of either side: written as its payload with "kind" ("file" or
// "entity") in front.
struct SearchResult {
    std::variant<EntityResultPayload, FileResultPayload> payload;
    RankKey rank;
};
MORVEX_RECORD(SearchResult);

struct SearchResponse {
    std::string query;
    std::vector<SearchResult> results;
    std::int64_t total_count = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    bool has_more = false;
    std::uint64_t files_examined = 0;
    bool files_truncated = false;
};
MORVEX_RECORD(SearchResponse);

// One row hit in the older answer of GET /api/orchestration/search.
struct SearchHit {
    Uuid row_id;
    Uuid entity_type_id;
    std::string entity_type_name;
    std::optional<std::string> group_name;
    nlohmann::json data;
    std::vector<std::string> matching_fields;
    SearchTime created_at{};
    SearchTime updated_at{};
};
MORVEX_RECORD(SearchHit);

struct LegacySearchResponse {
    std::string query;
    std::vector<SearchHit> results;
    std::int64_t total_count = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    bool has_more = false;
};
MORVEX_RECORD(LegacySearchResponse);

}  // namespace orvel_backend::models
