#include "conversations/grounding.hpp"

#include <fmt/format.h>

#include <map>

#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::routes::agent {
namespace {

constexpr std::string_view kUnknownType = "Unknown";

std::string pretty(const nlohmann::json& data) {
    try {
        return data.dump(2);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

std::string_view trim_end_whitespace(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r' || text.back() == '\f' || text.back() == '\v'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Grounding> build_grounding_prompt(const db::Pool& pool, UserId user,
                                                const std::vector<Uuid>& row_ids) {
    if (row_ids.empty()) return std::nullopt;
    std::map<Uuid, std::string> type_names;  // each distinct type is read once per call
    auto entries = nlohmann::json::array();
    auto requested = nlohmann::json::array();
    std::string body;
    std::size_t rows_read = 0;
    for (const auto& row_id : row_ids) {
        auto id_text = row_id.to_string();
        requested.push_back(id_text);
        auto row = services::entity_row_service::get_row(pool, user, RowId(row_id));
        if (!row) {
            entries.push_back(
                {{"data", nullptr}, {"missing", true}, {"row_id", id_text}, {"type_name", kUnknownType}});
            body += fmt::format("Row `{}`: not found or not accessible.\n\n", id_text);
            continue;
        }
        auto cached = type_names.find(row->entity_type_id);
        if (cached == type_names.end()) {
            auto type =
                services::entity_type_service::get_entity_type(pool, user, EntityTypeId(row->entity_type_id));
            cached =
                type_names.emplace(row->entity_type_id, type ? type->name : std::string(kUnknownType)).first;
        }
        entries.push_back(
            {{"data", row->data}, {"row_id", row->row_id.to_string()}, {"type_name", cached->second}});
        body += fmt::format("### {} (row `{}`)\n```json\n{}\n```\n\n", cached->second,
                            row->row_id.to_string(), pretty(row->data));
        ++rows_read;
    }
    if (rows_read == 0) return std::nullopt;
    auto header =
        entries.size() == 1
            ? std::string("This conversation is grounded on the following row:\n\n")
            : fmt::format("This conversation is grounded on the following {} rows:\n\n", entries.size());
    auto text = std::string(trim_end_whitespace(header + body));
    auto count = entries.size();
    return Grounding{{{"count", count}, {"row_ids", std::move(requested)}, {"rows", std::move(entries)}},
                     std::move(text)};
}

}  // namespace orvel_backend::routes::agent
