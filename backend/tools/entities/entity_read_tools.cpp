#include "tools/entities/entity_read_tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/tool_services.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace type_service = services::entity_type_service;
namespace row_storage = services::row_storage;
namespace query_builder = services::query_builder;
namespace row_service = services::entity_row_service;

constexpr std::uint32_t kMaxPage = 100;
constexpr std::uint32_t kDefaultPage = 20;

// Not all rows of the type: only those the session may read.
std::vector<models::EntityRow> rows_in_scope(std::vector<models::EntityRow> rows, const EntityScope& scope) {
    std::erase_if(rows, [&](const auto& row) { return !scope.allows_row(row.row_id); });
    return rows;
}

ToolExpected<void> check_columns(const ToolContext& context, const Uuid& entity_type_id,
                                 const std::vector<std::string>& columns) {
    auto type =
        type_service::get_entity_type(context.pool, UserId(context.user_id), EntityTypeId(entity_type_id));
    if (!type) return std::unexpected(internal_error(type.error()));
    auto valid = field_names(type->field_definitions);
    for (const auto& column : columns) {
        if (std::ranges::find(valid, column) == valid.end())
            return std::unexpected(ToolError::invalid_input(
                fmt::format("Unknown column: '{}'. Valid fields: {}", column, fmt::join(valid, ", "))));
    }
    return {};
}

}  // namespace

nlohmann::json type_entries(const EntityScope& scope, const std::vector<models::EntityType>& types) {
    auto entries = nlohmann::json::array();
    for (const auto& type : types) {
        if (!scope.allows_type(type.entity_type_id)) continue;
        auto fields = field_names(type.field_definitions);
        entries.push_back({
            {"entity_type_id", type.entity_type_id.to_string()},
            {"name", type.name},
            {"description", type.description ? nlohmann::json(*type.description) : nlohmann::json(nullptr)},
            {"field_count", fields.size()},
            {"fields", fields},
        });
    }
    return entries;
}

nlohmann::json row_json(const models::EntityRow& row,
                        const std::optional<std::vector<std::string>>& columns) {
    nlohmann::json data = row.data;
    if (columns && row.data.is_object()) {
        data = nlohmann::json::object();
        for (const auto& column : *columns) {
            auto it = row.data.find(column);
            if (it != row.data.end()) data[column] = *it;
        }
    }
    return {{"row_id", row.row_id.to_string()}, {"data", std::move(data)}};
}

ToolResult list_entity_types(nlohmann::json, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto types = type_service::list_entity_types_with_counts(context.pool, UserId(context.user_id));
    if (!types) return std::unexpected(internal_error(types.error()));
    return ToolOutput::success(pretty(type_entries(*scope, *types), "[]"));
}

ToolResult get_entity_type(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto type = type_service::get_entity_type(context.pool, UserId(context.user_id), EntityTypeId(*id));
    if (!type) return std::unexpected(internal_error(type.error()));
    nlohmann::json result = {
        {"entity_type_id", type->entity_type_id.to_string()},
        {"name", type->name},
        {"description", type->description ? nlohmann::json(*type->description) : nlohmann::json(nullptr)},
        {"field_definitions", type->field_definitions},
    };
    return ToolOutput::success(pretty(result));
}

ToolResult get_row(nlohmann::json input, const ToolContext& context) {
    auto row_id = agent::tool::parse_uuid_arg(input, "row_id");
    if (!row_id) return std::unexpected(row_id.error());
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    if (!scope->allows_row(*row_id))
        return std::unexpected(ToolError::invalid_input(fmt::format(
            "Row {} is not in the agent's input scope. The agent can only access rows explicitly provided in "
            "this context.",
            row_id->to_string())));
    auto row = row_service::get_row(context.pool, UserId(context.user_id), RowId(*row_id));
    if (!row) return std::unexpected(internal_error(row.error()));
    if (auto in_scope = check_entity_scope(*scope, row->entity_type_id); !in_scope)
        return std::unexpected(in_scope.error());

    auto connection = context.pool.acquire();
    if (!connection) return std::unexpected(internal_error(connection.error()));
    auto verification = (*connection)
                            ->query_opt(
                                "SELECT (extract(epoch FROM verified_at) * 1000000)::bigint AS micros FROM "
                                "entity_row_verifications "
                                "WHERE row_id = $1 AND user_id = $2",
                                *row_id, context.user_id.value);
    if (!verification) return std::unexpected(internal_error(verification.error()));
    nlohmann::json verified_at = nullptr;
    if (*verification) {
        auto micros = (*verification)->int64("micros");
        if (!micros) return std::unexpected(internal_error(micros.error()));
        verified_at = rfc3339(UtcTime(std::chrono::microseconds(*micros)));
    }

    nlohmann::json result = {
        {"row_id", row->row_id.to_string()},
        {"entity_type_id", row->entity_type_id.to_string()},
        {"data", row->data},
        {"field_metadata", row->field_metadata},
        {"source", row->source},
        {"created_at", rfc3339(row->created_at)},
        {"updated_at", rfc3339(row->updated_at)},
        {"verified_at", verified_at},
    };
    return ToolOutput::success(pretty(result));
}

ToolResult list_rows(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto columns = read_string_list(input, "columns");
    if (columns) {
        if (auto checked = check_columns(context, *id, *columns); !checked)
            return std::unexpected(checked.error());
    }
    // The listing raises a limit of 0 to 1, as the row routes do.
    std::int64_t limit =
        std::max<std::uint32_t>(std::min(read_u32(input, "limit").value_or(kDefaultPage), kMaxPage), 1);
    std::int64_t offset = read_u32(input, "offset").value_or(0);

    auto user = UserId(context.user_id);
    auto type = type_service::get_entity_type(context.pool, user, EntityTypeId(*id));
    if (!type) return std::unexpected(internal_error(type.error()));
    auto storage = row_storage::storage_for(
        *type, models::entity_type::parse_field_definitions_or_empty(type->field_definitions));
    if (!storage) return std::unexpected(internal_error(storage.error()));
    auto count =
        row_storage::count_rows(row_storage::DbHandle::borrow(context.pool), *storage, context.user_id.value);
    if (!count) return std::unexpected(internal_error(count.error()));
    auto page = row_service::list_rows(context.pool, user, EntityTypeId(*id),
                                       query_builder::Page{.limit = limit, .offset = offset});
    if (!page) return std::unexpected(internal_error(page.error()));

    auto rows = nlohmann::json::array();
    for (const auto& row : rows_in_scope(std::move(*page), *scope)) rows.push_back(row_json(row, columns));
    nlohmann::json result = {
        {"rows", rows},     {"total_count", rows.size()},          {"limit", limit},
        {"offset", offset}, {"has_more", offset + limit < *count},
    };
    return ToolOutput::success(pretty(result));
}

ToolResult search_rows(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto field = input.find("field");
    if (field == input.end() || !field->is_string())
        return std::unexpected(ToolError::invalid_input("missing 'field'"));
    auto query = input.find("query");
    if (query == input.end() || !query->is_string())
        return std::unexpected(ToolError::invalid_input("missing 'query'"));
    auto limit = std::min(read_u32(input, "limit").value_or(kDefaultPage), kMaxPage);

    auto user = UserId(context.user_id);
    auto type = type_service::get_entity_type(context.pool, user, EntityTypeId(*id));
    if (!type) return std::unexpected(internal_error(type.error()));
    auto rows = row_service::list_rows(context.pool, user, EntityTypeId(*id));
    if (!rows) return std::unexpected(internal_error(rows.error()));

    auto field_name = field->get<std::string>();
    auto needle = text::to_lower_unicode(query->get<std::string>());
    auto matches = nlohmann::json::array();
    for (const auto& row : rows_in_scope(std::move(*rows), *scope)) {
        if (matches.size() >= limit) break;
        if (!row.data.is_object()) continue;
        auto value = row.data.find(field_name);
        if (value == row.data.end() || !value->is_string()) continue;
        if (text::to_lower_unicode(value->get<std::string>()).find(needle) == std::string::npos) continue;
        matches.push_back({{"row_id", row.row_id.to_string()}, {"data", row.data}});
    }
    nlohmann::json result = {
        {"count", matches.size()}, {"entity_type_id", id->to_string()}, {"entity_type_name", type->name},
        {"field", field_name},     {"matches", std::move(matches)},     {"query", *query},
    };
    return ToolOutput::success(pretty(result));
}

}  // namespace orvel_backend::entity_tools
