#include "search/search_routes.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "entities/query_string.hpp"
#include "http/extract.hpp"
#include "search/search_records.hpp"
#include "search/search_service.hpp"

namespace orvel_backend::routes {
namespace {

namespace search_service = services::search_service;

constexpr std::string_view kDeprecatedTarget = "deprecated_route";
constexpr std::string_view kDeprecatedNotice =
    "GET /api/orchestration/search is deprecated; use POST /api/search";

// The query string of the older route.
struct LegacySearchQuery {
    std::string q;
    std::optional<std::vector<Uuid>> entity_type_ids;
    std::optional<std::vector<Uuid>> group_ids;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

// Comma-separated ids; pieces that are not UUIDs are dropped, and a list left
// without any means no filter.
std::optional<std::vector<Uuid>> id_list(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<Uuid> ids;
    std::string_view rest = *text;
    while (true) {
        auto comma = rest.find(',');
        if (auto id = Uuid::parse(text::trim(rest.substr(0, comma)))) ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

std::expected<std::optional<std::int64_t>, std::string> integer(const std::optional<std::string>& text,
                                                                std::string_view key) {
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [stop, error] = std::from_chars(text->data(), end, value);
    if (text->empty() || error != std::errc() || stop != end)
        return std::unexpected(fmt::format("{}: invalid digit found in string", key));
    return value;
}

http::Extract<LegacySearchQuery> legacy_query(const http::Request& request) {
    auto params = http::query_params(request);
    if (!params) return std::unexpected(std::move(params).error());
    const auto& pairs = params->pairs();
    auto refuse = [](const std::string& message) { return std::unexpected(http::query_rejection(message)); };
    LegacySearchQuery query;
    auto q = query_string::required_value(pairs, "q");
    if (!q) return refuse(q.error());
    query.q = std::move(*q);
    for (auto [key, slot] :
         {std::pair{"entity_type_ids", &query.entity_type_ids}, {"group_ids", &query.group_ids}}) {
        auto text = query_string::optional_value(pairs, key);
        if (!text) return refuse(text.error());
        *slot = id_list(*text);
    }
    for (auto [key, slot] : {std::pair{"limit", &query.limit}, {"offset", &query.offset}}) {
        auto text = query_string::optional_value(pairs, key);
        if (!text) return refuse(text.error());
        auto value = integer(*text, key);
        if (!value) return refuse(value.error());
        *slot = *value;
    }
    return query;
}

models::SearchHit legacy_hit(const models::EntityResultPayload& payload) {
    std::vector<std::string> fields;
    if (payload.matched_field) fields.push_back(*payload.matched_field);
    fields.insert(fields.end(), payload.also_matches_in.begin(), payload.also_matches_in.end());
    return {payload.row_id, payload.entity_type_id, payload.entity_type_label, payload.group_name,
            payload.data,   std::move(fields),      payload.created_at,        payload.updated_at};
}

}  // namespace

Result<http::Response> search::search(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::SearchRequest>(request));
    UserId user(caller.user_id);
    // Grants are the server's, kept with the user's settings in the main
    // database: a request can narrow them, never widen them.
    auto roots = TRY(search_service::readable_roots(state.pool, user, body));
    return json_response(TRY(search_service::search(pool, user, body, std::move(roots))));
}

Result<http::Response> orchestration::search(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    auto caller = TRY(auth::request_user(request));
    auto query = EXTRACT(legacy_query(request));
    log::warn(kDeprecatedTarget, "{}", kDeprecatedNotice);

    models::SearchRequest unified;
    unified.q = query.q;
    unified.scope = {models::SearchScope::Entities};
    unified.entity_type_ids = query.entity_type_ids;
    unified.group_ids = query.group_ids;
    unified.limit = search_service::effective_limit(query.limit);
    unified.offset = search_service::effective_offset(query.offset);
    auto found = TRY(search_service::search(pool, UserId(caller.user_id), unified, {}));

    models::LegacySearchResponse response{found.query, {},           found.total_count,
                                          found.limit, found.offset, found.has_more};
    for (const auto& hit : found.results)
        if (const auto* entity = std::get_if<models::EntityResultPayload>(&hit.payload))
            response.results.push_back(legacy_hit(*entity));
    return json_response(response);
}

}  // namespace orvel_backend::routes
