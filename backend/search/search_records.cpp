#include "search/search_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_ENUM_VALUES(SearchScope, {Entities, "entities"}, {Files, "files"})

MORVEX_ENUM_VALUES(MatchedFieldRole, {Display, "display"}, {Body, "body"}, {None, "none"})

MORVEX_STYLED_RECORD_FIELDS(SearchRequest, record::kCompleteArray, required("q", &R::q),
                            defaulted("scope", &R::scope), optional("entity_type_ids", &R::entity_type_ids),
                            optional("group_ids", &R::group_ids), defaulted("roots", &R::roots),
                            optional("root_filter", &R::root_filter),
                            optional("path_prefix", &R::path_prefix),
                            defaulted("file_names_only", &R::file_names_only), optional("limit", &R::limit),
                            optional("offset", &R::offset))

bool ranks_before(const RankKey& left, const RankKey& right) {
    if (left.score_tier != right.score_tier) return left.score_tier < right.score_tier;
    if (left.score != right.score) return left.score > right.score;
    return left.updated_at > right.updated_at;
}

MORVEX_RECORD_FIELDS(FileResultPayload, required("path", &R::path),
                     required("absolute_path", &R::absolute_path), required("title", &R::title),
                     required("snippet", &R::snippet), required("match_count", &R::match_count),
                     required("first_match_line", &R::first_match_line),
                     required("score_tier", &R::score_tier), required("content_scanned", &R::content_scanned),
                     required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(EntityResultPayload, required("row_id", &R::row_id),
                     required("entity_type_id", &R::entity_type_id),
                     required("entity_type_label", &R::entity_type_label),
                     required("group_name", &R::group_name), required("title", &R::title),
                     required("matched_field", &R::matched_field),
                     required("matched_field_role", &R::matched_field_role), required("snippet", &R::snippet),
                     required("also_matches_in", &R::also_matches_in), required("data", &R::data),
                     required("score_tier", &R::score_tier), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at),
                     optional("matched_geo_field", &R::matched_geo_field).omit_when_absent(),
                     optional("relation", &R::relation).omit_when_absent(),
                     optional("distance_m", &R::distance_m).omit_when_absent(),
                     optional("geometry", &R::geometry).omit_when_absent())

namespace {

// The payload's own members, without its braces, after "kind".
template <class Payload>
void write_tagged(record::Writer& writer, std::string_view kind, const Payload& payload) {
    record::Writer inner;
    write_json(inner, payload);
    auto members = inner.take();
    writer.begin_object();
    writer.key("kind");
    writer.string(kind);
    if (members.size() > 2) {
        writer.raw(",");
        writer.raw(std::string_view(members).substr(1, members.size() - 2));
    }
    writer.end_object();
}

}  // namespace

// Hits are only ever written; reading one back is refused.
bool read_json(const record::Node& node, record::Cursor& cursor, SearchResult&) {
    return cursor.invalid_type(node, "a search result is never read");
}

void write_json(record::Writer& writer, const SearchResult& value) {
    if (const auto* entity = std::get_if<EntityResultPayload>(&value.payload)) {
        write_tagged(writer, "entity", *entity);
    } else {
        write_tagged(writer, "file", std::get<FileResultPayload>(value.payload));
    }
}

MORVEX_RECORD_FIELDS(SearchResponse, required("query", &R::query), required("results", &R::results),
                     required("total_count", &R::total_count), required("limit", &R::limit),
                     required("offset", &R::offset), required("has_more", &R::has_more),
                     required("files_examined", &R::files_examined),
                     required("files_truncated", &R::files_truncated))

MORVEX_RECORD_FIELDS(SearchHit, required("row_id", &R::row_id),
                     required("entity_type_id", &R::entity_type_id),
                     required("entity_type_name", &R::entity_type_name),
                     required("group_name", &R::group_name), required("data", &R::data),
                     required("matching_fields", &R::matching_fields), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(LegacySearchResponse, required("query", &R::query), required("results", &R::results),
                     required("total_count", &R::total_count), required("limit", &R::limit),
                     required("offset", &R::offset), required("has_more", &R::has_more))

}  // namespace orvel_backend::models
