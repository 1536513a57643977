#include "search/search_service.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/entity_type_service.hpp"
#include "files/file_access.hpp"
#include "search/file_search_service.hpp"
#include "search/search_text.hpp"

namespace orvel_backend::services::search_service {
namespace {

using models::EntityResultPayload;
using models::FieldType;
using models::MatchedFieldRole;
using models::RankKey;
using models::SearchScope;

constexpr std::string_view kUntitled = "(untitled)";

bool is_text_like(FieldType type) {
    switch (type) {
        case FieldType::Text:
        case FieldType::Email:
        case FieldType::Url:
        case FieldType::Phone:
        case FieldType::RichText:
        case FieldType::Code:
            return true;
        default:
            return false;
    }
}

bool is_in_scope(const SearchRequest& request, SearchScope side) {
    return request.scope.empty() || std::ranges::find(request.scope, side) != request.scope.end();
}

bool is_blank(std::string_view value) {
    return text::trim(value).empty();
}

EntityResultPayload payload_of(const RowSearchResult& row) {
    EntityResultPayload payload;
    payload.row_id = row.row_id;
    payload.entity_type_id = row.entity_type_id;
    payload.entity_type_label = row.entity_type_name;
    payload.group_name = row.group_name;
    payload.data = row.data;
    payload.created_at = row.created_at;
    payload.updated_at = row.updated_at;
    return payload;
}

SearchResult entity_result(EntityResultPayload payload, std::int64_t score) {
    RankKey rank{static_cast<std::uint8_t>(payload.score_tier), score, payload.updated_at};
    return SearchResult{std::move(payload), rank};
}

Result<std::vector<SearchResult>> entity_side(const db::Pool& pool, UserId user,
                                              const SearchRequest& request) {
    entity_row_service::RowSearchQuery query;
    query.entity_type_ids = request.entity_type_ids;
    query.group_ids = request.group_ids;
    query.limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    query.offset = 0;
    std::vector<SearchResult> hits;
    if (is_blank(request.q)) {
        auto page = TRY(entity_row_service::search_rows(pool, user, query));
        for (const auto& row : page.results) hits.push_back(browse_result(row));
        return hits;
    }
    auto lowered_query = search_text::lower(request.q);
    auto title_fields =
        title_fields_by_type(TRY(entity_type_service::list_entity_types_with_counts(pool, user)));
    query.query = request.q;
    auto page = TRY(entity_row_service::search_rows(pool, user, query));
    for (const auto& row : page.results) {
        std::optional<std::string> title_field;
        if (auto found = title_fields.find(row.entity_type_id); found != title_fields.end())
            title_field = found->second;
        hits.push_back(match_entity_row(row, lowered_query, title_field));
    }
    return hits;
}

}  // namespace

std::int64_t effective_limit(std::optional<std::int64_t> limit) {
    if (!limit) return kDefaultLimit;
    return std::clamp<std::int64_t>(*limit, 1, kMaxLimit);
}

std::int64_t effective_offset(std::optional<std::int64_t> offset) {
    return offset && *offset > 0 ? *offset : 0;
}

Result<std::vector<std::filesystem::path>> readable_roots(const db::Pool& grants_pool, UserId user,
                                                          const SearchRequest& request) {
    namespace access = file_access;
    if (!is_in_scope(request, SearchScope::Files)) return std::vector<std::filesystem::path>();
    bool names_a_root =
        std::ranges::any_of(request.roots, [](const std::string& root) { return !root.empty(); });
    if (!names_a_root) return access::granted_roots(grants_pool, user, access::Access::Read);
    return access::effective_roots(grants_pool, user, access::Access::Read, request.roots);
}

Result<SearchResponse> search(const db::Pool& pool, UserId user, const SearchRequest& request,
                              std::vector<std::filesystem::path> roots) {
    SearchResponse response;
    response.query = request.q;
    response.limit = effective_limit(request.limit);
    response.offset = effective_offset(request.offset);

    std::optional<file_search_service::PendingFileSearch> files;
    if (is_in_scope(request, SearchScope::Files))
        files.emplace(file_search_service::FileSearchRequest{.query = request.q,
                                                             .roots = std::move(roots),
                                                             .root_filter = request.root_filter,
                                                             .path_prefix = request.path_prefix,
                                                             .file_names_only = request.file_names_only});
    std::vector<SearchResult> hits;
    if (is_in_scope(request, SearchScope::Entities)) hits = TRY(entity_side(pool, user, request));
    if (files) {
        auto outcome = TRY(files->wait());
        response.files_examined = outcome.files_examined;
        response.files_truncated = outcome.files_truncated;
        for (auto& hit : outcome.hits) hits.push_back(SearchResult{std::move(hit.payload), hit.rank});
    }
    std::ranges::stable_sort(hits, models::ranks_before, &SearchResult::rank);

    response.total_count = static_cast<std::int64_t>(hits.size());
    if (response.offset < response.total_count) {
        auto end = response.offset + std::min(response.limit, response.total_count - response.offset);
        response.results.assign(std::make_move_iterator(hits.begin() + response.offset),
                                std::make_move_iterator(hits.begin() + end));
    }
    // Compared without forming offset + limit, which could overflow.
    response.has_more =
        response.offset < response.total_count && response.limit < response.total_count - response.offset;
    return response;
}

std::map<Uuid, std::string> title_fields_by_type(const std::vector<models::EntityType>& types) {
    std::map<Uuid, std::string> title_fields;
    for (const auto& type : types) {
        auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
        if (!fields || fields->empty()) continue;
        auto text_like =
            std::ranges::find_if(*fields, [](const auto& field) { return is_text_like(field.field_type); });
        title_fields.emplace(type.entity_type_id,
                             text_like != fields->end() ? text_like->name : fields->front().name);
    }
    return title_fields;
}

std::optional<std::string> value_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

std::string display_title(const nlohmann::json& data, const std::optional<std::string>& title_field) {
    if (title_field && data.is_object() && data.contains(*title_field)) {
        auto text = value_text(data.at(*title_field));
        if (text && !is_blank(*text)) return *text;
    }
    if (data.is_object()) {
        for (const auto& [key, value] : data.items()) {
            auto text = value_text(value);
            if (text && !is_blank(*text)) return *text;
        }
    }
    return std::string(kUntitled);
}

SearchResult match_entity_row(const RowSearchResult& row, std::string_view lowered_query,
                              const std::optional<std::string>& title_field) {
    auto payload = payload_of(row);
    payload.title = display_title(row.data, title_field);
    std::vector<std::string> others;
    for (const auto& key : row.matching_fields)
        if (!title_field || key != *title_field) others.push_back(key);

    if (title_field && row.data.is_object() && row.data.contains(*title_field)) {
        if (auto text = value_text(row.data.at(*title_field))) {
            auto lowered = search_text::lower(*text);
            std::optional<std::uint16_t> tier;
            if (lowered == lowered_query) {
                tier = 1;
            } else if (lowered.starts_with(lowered_query)) {
                tier = 2;
            } else if (lowered.find(lowered_query) != std::string::npos) {
                tier = 3;
            }
            if (tier) {
                payload.score_tier = *tier;
                payload.matched_field = *title_field;
                payload.matched_field_role = MatchedFieldRole::Display;
                payload.also_matches_in = std::move(others);
                return entity_result(std::move(payload), 0);
            }
        }
    }
    payload.score_tier = 4;
    auto score = static_cast<std::int64_t>(row.matching_fields.size());
    if (others.empty()) {
        payload.matched_field_role = MatchedFieldRole::None;
        return entity_result(std::move(payload), score);
    }
    payload.matched_field = others.front();
    payload.matched_field_role = MatchedFieldRole::Body;
    if (auto text = value_text(row.data.value(others.front(), nlohmann::json())))
        payload.snippet = search_text::build_snippet(*text, lowered_query);
    payload.also_matches_in.assign(others.begin() + 1, others.end());
    return entity_result(std::move(payload), score);
}

SearchResult browse_result(const RowSearchResult& row) {
    auto payload = payload_of(row);
    payload.title = display_title(row.data, std::nullopt);
    payload.score_tier = 4;
    payload.matched_field_role = MatchedFieldRole::None;
    return entity_result(std::move(payload), 0);
}

}  // namespace orvel_backend::services::search_service
