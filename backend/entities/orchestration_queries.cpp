#include "entities/orchestration_queries.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(PreviewNextRunRequest, required("cron_expression", &R::cron_expression),
                     optional("timezone", &R::timezone))

namespace {

// A query-string value read as the JSON string it would be in a body, so
// that it is parsed by the same reader and refused with the same message.
template <class T>
std::expected<T, std::string> read_value(std::string_view key, const std::string& text) {
    auto value = record::read<T>(nlohmann::json(text).dump());
    if (!value) return std::unexpected(fmt::format("{}: {}", key, value.error().reason));
    return std::move(*value);
}

// Reads the keys of a query string into their slots: each key at most once,
// keys without a slot skipped.
template <class Slot>
std::expected<void, std::string> read_pairs(const QueryPairs& pairs, std::string_view key, Slot& slot) {
    bool seen = false;
    for (const auto& [name, text] : pairs) {
        if (name != key) continue;
        if (seen) return std::unexpected(fmt::format("duplicate field `{}`", key));
        seen = true;
        auto value = read_value<typename Slot::value_type>(key, text);
        if (!value) return std::unexpected(std::move(value).error());
        slot = std::move(*value);
    }
    return {};
}

}  // namespace

std::expected<CalendarQuery, std::string> CalendarQuery::from_query(const QueryPairs& pairs) {
    CalendarQuery query;
    if (auto read = read_pairs(pairs, "from", query.from); !read) return std::unexpected(read.error());
    if (auto read = read_pairs(pairs, "to", query.to); !read) return std::unexpected(read.error());
    return query;
}

std::expected<PendingChangeListQuery, std::string> PendingChangeListQuery::from_query(const QueryPairs& pairs) {
    PendingChangeListQuery query;
    if (auto read = read_pairs(pairs, "status", query.status); !read) return std::unexpected(read.error());
    if (auto read = read_pairs(pairs, "entity_type_id", query.entity_type_id); !read)
        return std::unexpected(read.error());
    return query;
}

}  // namespace orvel_backend::models
