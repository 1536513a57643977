#include "tools/entities/stash_notices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace orvel_backend::entity_tools {
namespace {

using Json = nlohmann::json;

std::optional<Json> parse(std::string_view body) {
    auto value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> count_of(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return std::nullopt;
}

std::string text_of(const Json& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return "(?)";
}

// Between double quotes, with the escapes a reader of code expects.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string row_summary(std::string_view body) {
    auto value = parse(body);
    if (!value)
        return fmt::format("(list_rows result \u2014 {} bytes; couldn't parse for summary)", body.size());
    bool has_more = false;
    if (value->is_object()) {
        auto it = value->find("has_more");
        if (it != value->end() && it->is_boolean()) has_more = it->get<bool>();
    }
    return fmt::format("{} rows (limit {}, offset {}, has_more: {}) ({} bytes total)",
                       count_of(*value, "total_count").value_or(0), count_of(*value, "limit").value_or(0),
                       count_of(*value, "offset").value_or(0), has_more, body.size());
}

std::string search_summary(std::string_view body) {
    auto value = parse(body);
    if (!value)
        return fmt::format("(search_rows result \u2014 {} bytes; couldn't parse for summary)", body.size());
    return fmt::format("{} matches in {}.{} for {} ({} bytes total)", count_of(*value, "count").value_or(0),
                       text_of(*value, "entity_type_name"), text_of(*value, "field"),
                       quoted_text(text_of(*value, "query")), body.size());
}

std::string fulltext_summary(std::string_view body) {
    auto value = parse(body);
    if (!value)
        return fmt::format("(fulltext_search result \u2014 {} bytes; couldn't parse for summary)",
                           body.size());
    auto returned = count_of(*value, "returned").value_or(0);
    auto total = count_of(*value, "total_matches").value_or(returned);
    std::vector<std::string> types;
    if (value->is_object()) {
        auto matches = value->find("matches");
        if (matches != value->end() && matches->is_array()) {
            for (const auto& match : *matches) {
                if (!match.is_object()) continue;
                auto name = match.find("entity_type_name");
                if (name == match.end() || !name->is_string()) continue;
                if (std::ranges::find(types, name->get<std::string>()) == types.end())
                    types.push_back(name->get<std::string>());
            }
        }
    }
    return fmt::format("{}/{} matches for {} across types: [{}] ({} bytes total)", returned, total,
                       quoted_text(text_of(*value, "query")), fmt::join(types, ", "), body.size());
}

}  // namespace orvel_backend::entity_tools
