#include "tools/entities/fulltext_search_tool.hpp"

#include <algorithm>

#include "agent/tool_services.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"

namespace orvel_backend::entity_tools {
namespace {

constexpr std::uint32_t kMaxMatches = 50;
constexpr std::uint32_t kDefaultMatches = 20;

// The read scope first, then the write scope's ids not already listed.
std::vector<Uuid> scope_union(const EntityScope& scope) {
    auto ids = scope.input_entity_type_ids;
    for (const auto& id : scope.output_entity_type_ids)
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
    return ids;
}

}  // namespace

ToolResult fulltext_search(nlohmann::json input, const ToolContext& context) {
    auto query = input.is_object() ? input.find("query") : input.end();
    if (!input.is_object() || query == input.end() || !query->is_string())
        return std::unexpected(ToolError::invalid_input("missing 'query'"));
    auto limit = std::min(read_u32(input, "limit").value_or(kDefaultMatches), kMaxMatches);
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());

    services::entity_row_service::RowSearchQuery search{.query = query->get<std::string>(), .limit = limit};
    auto type_input = input.find("entity_type_id");
    if (type_input == input.end() || type_input->is_null()) {
        auto ids = scope_union(*scope);
        if (!ids.empty()) search.entity_type_ids = std::move(ids);
    } else {
        auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
        if (!id) return std::unexpected(id.error());
        search.entity_type_ids = std::vector<Uuid>{*id};
    }
    // A limit of 0 still counts the matches.
    auto page = services::entity_row_service::search_rows(context.pool, UserId(context.user_id), search);
    if (!page) return std::unexpected(internal_error(page.error()));

    auto matches = nlohmann::json::array();
    for (const auto& match : page->results) {
        if (matches.size() >= limit) break;
        matches.push_back({
            {"data", match.data},
            {"entity_type_id", match.entity_type_id.to_string()},
            {"entity_type_name", match.entity_type_name},
            {"matching_fields", match.matching_fields},
            {"row_id", match.row_id.to_string()},
        });
    }
    nlohmann::json result = {
        {"matches", matches},
        {"query", *query},
        {"returned", matches.size()},
        {"total_matches", page->total},
    };
    return ToolOutput::success(pretty(result));
}

}  // namespace orvel_backend::entity_tools
