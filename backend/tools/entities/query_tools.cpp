#include "tools/entities/query_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/record.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/aggregate_records.hpp"
#include "entities/aggregate_service.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_filter.hpp"
#include "entities/row_storage.hpp"
#include "entities/view_settings_service.hpp"
#include "tools/entities/entity_read_tools.hpp"
#include "tools/entities/tool_query_language.hpp"

namespace orvel_backend::entity_tools {
namespace {

namespace row_storage = services::row_storage;
namespace query_builder = services::query_builder;
using services::row_filter::RowSource;

constexpr std::uint32_t kMaxPage = 100;
constexpr std::uint32_t kDefaultPage = 20;
// The model's query runs no longer than this; a statement the server
// cancels for it is reported, not waited for.
constexpr int kStatementTimeoutMs = 5000;
constexpr std::string_view kQueryCanceled = "57014";

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
    auto lowered = text::to_lower_unicode(text);
    return std::ranges::any_of(needles,
                               [&](auto needle) { return lowered.find(needle) != std::string::npos; });
}

std::string text_input(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return {};
    auto it = input.find(key);
    return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The storage of the user's type, loaded after the scope and existence checks.
ToolExpected<row_storage::TypeStorage> load_storage(const ToolContext& context, const Uuid& entity_type_id) {
    auto type = services::entity_type_service::get_entity_type(context.pool, UserId(context.user_id),
                                                               EntityTypeId(entity_type_id));
    if (!type) return std::unexpected(internal_error(type.error()));
    auto storage = row_storage::storage_for(
        *type, models::entity_type::parse_field_definitions_or_empty(type->field_definitions));
    if (!storage) return std::unexpected(internal_error(storage.error()));
    return std::move(*storage);
}

// A text the query language refused: the model gets what was wrong and the
// names it may use.
ToolError invalid_query(std::string_view what, const AppError& error,
                        const row_storage::TypeStorage& storage) {
    std::vector<std::string> names;
    for (const auto& field : storage.fields) names.push_back(field.name);
    return ToolError::invalid_input(
        fmt::format("Invalid {}: {}. Valid fields: {} (and row_id, created_at, updated_at)", what,
                    error.message(), fmt::join(names, ", ")));
}

ToolError statement_error(const AppError& error, std::string_view timeout_message) {
    if (const auto* db = error.db_error(); db && db->sqlstate == kQueryCanceled)
        return ToolError::internal(std::string(timeout_message));
    return ToolError::internal("Query error: " + error.message());
}

// Runs the model's statement read-only under the time limit.
ToolExpected<db::QueryResult> run_limited(const ToolContext& context, const std::string& sql,
                                          const std::vector<db::Param>& params,
                                          std::string_view timeout_message) {
    auto tx = context.pool.transaction();
    if (!tx) return std::unexpected(internal_error(tx.error()));
    if (auto set = (*tx)->execute_script(
            fmt::format("SET TRANSACTION READ ONLY; SET LOCAL statement_timeout = {}", kStatementTimeoutMs));
        !set)
        return std::unexpected(internal_error(set.error()));
    auto result = (*tx)->execute_params(sql, params);
    if (!result) return std::unexpected(statement_error(result.error(), timeout_message));
    return std::move(*result);
}

// "2026-05-01 09:30:00.250 UTC": the form query_rows shows times in.
std::string utc_text(UtcTime time) {
    auto text = rfc3339(time);
    auto plus = text.rfind("+00:00");
    text.replace(plus, 6, " UTC");
    text[10] = ' ';
    return text;
}

nlohmann::json column_value(const models::EntityRow& row, const std::string& column) {
    if (column == "created_at") return utc_text(row.created_at);
    if (column == "updated_at") return utc_text(row.updated_at);
    if (!row.data.is_object()) return nullptr;
    auto it = row.data.find(column);
    if (it == row.data.end() || it->is_null()) return nullptr;
    return it->is_string() ? *it : nlohmann::json(compact(*it));
}

// Whole decimals of a numeric aggregate lose their trailing zeros ("2.50000"
// is "2.5"), as a double would print.
std::string aggregate_text(std::optional<std::string> value) {
    if (!value) return "0";
    auto& text = *value;
    auto point = text.find('.');
    bool is_decimal = point != std::string::npos && text.find_first_of("eE") == std::string::npos;
    if (is_decimal) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

bool has_refused_query_rows_keyword(std::string_view text) {
    static constexpr std::array<std::string_view, 8> kRefused = {"insert ", "update ", "delete ",  "drop ",
                                                                 "alter ",  "create ", "truncate", ";"};
    return contains_any(text, kRefused);
}

bool has_refused_aggregate_keyword(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kRefused = {"insert ", "update ", "delete ",
                                                                 "drop ",   "alter ",  ";"};
    return contains_any(text, kRefused);
}

ToolResult query_rows(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto columns = read_string_list(input, "columns");
    auto where = std::string(text::trim(text_input(input, "where")));
    auto order_by = std::string(text::trim(text_input(input, "order_by")));
    std::uint32_t limit = std::min(read_u32(input, "limit").value_or(kDefaultPage), kMaxPage);
    std::uint32_t offset = read_u32(input, "offset").value_or(0);

    auto storage = load_storage(context, *id);
    if (!storage) return std::unexpected(storage.error());
    if (!where.empty() && has_refused_query_rows_keyword(where))
        return std::unexpected(ToolError::invalid_input("WHERE clause contains disallowed SQL keywords"));
    if (columns) {
        std::vector<std::string> names;
        for (const auto& field : storage->fields) names.push_back(field.name);
        for (const auto& column : *columns) {
            bool known = std::ranges::find(names, column) != names.end() || column == "row_id" ||
                         column == "created_at" || column == "updated_at";
            if (!known)
                return std::unexpected(ToolError::invalid_input(
                    fmt::format("Unknown column: '{}'. Valid fields: {}", column, fmt::join(names, ", "))));
        }
    }

    RowSource source(*storage, context.user_id.value);
    std::vector<std::string> conditions = {source.scope()};
    if (scope->input_row_ids && !scope->input_row_ids->empty()) {
        std::vector<std::string> ids;
        for (const auto& row_id : *scope->input_row_ids) ids.push_back(row_id.to_string());
        conditions.push_back(fmt::format("{}.row_id = ANY({}::uuid[])", source.relation(),
                                         source.bind(db::to_param(query_builder::text_array_literal(ids)))));
    }
    auto filter = query_language::compile_where(where, source);
    if (!filter) return std::unexpected(invalid_query("where", filter.error(), *storage));
    if (*filter) conditions.push_back(**filter);
    std::string order = fmt::format("{}.created_at DESC", source.relation());
    if (!order_by.empty()) {
        if (has_refused_query_rows_keyword(order_by))
            return std::unexpected(ToolError::invalid_input("ORDER BY contains disallowed SQL keywords"));
        auto compiled = query_language::compile_order_by(order_by, source);
        if (!compiled) return std::unexpected(invalid_query("order_by", compiled.error(), *storage));
        order = *compiled;
    }
    auto condition = fmt::format("{}", fmt::join(conditions, " AND "));
    auto window = fmt::format("LIMIT {} OFFSET {}", limit, offset);

    std::string sql;
    if (storage->table) {
        auto connection = context.pool.acquire();
        if (!connection) return std::unexpected(internal_error(connection.error()));
        auto table_columns = query_builder::table_columns(**connection, *storage->table);
        if (!table_columns) return std::unexpected(internal_error(table_columns.error()));
        sql =
            fmt::format("SELECT {0} FROM (SELECT * FROM {1} WHERE {2} ORDER BY {3} {4}) AS {1} ORDER BY {3}",
                        query_builder::native_select_list(storage->fields, *table_columns), source.relation(),
                        condition, order, window);
    } else {
        sql = fmt::format("SELECT {} FROM custom_entity_rows WHERE {} ORDER BY {} {}",
                          row_storage::shared_select_list(), condition, order, window);
    }
    auto result = run_limited(context, sql, source.params(), "Query timed out (5s limit)");
    if (!result) return std::unexpected(result.error());

    auto rows = nlohmann::json::array();
    for (const auto& db_row : result->rows()) {
        auto row = storage->table ? query_builder::native_row_to_entity_row(db_row, storage->entity_type_id,
                                                                            storage->fields)
                                  : row_storage::shared_row_from(db_row);
        if (!row) return std::unexpected(internal_error(row.error()));
        if (!columns) {
            rows.push_back({{"row_id", row->row_id.to_string()}, {"data", row->data}});
            continue;
        }
        nlohmann::json shaped = {{"row_id", row->row_id.to_string()}};
        for (const auto& column : *columns)
            if (column != "row_id") shaped[column] = column_value(*row, column);
        rows.push_back(std::move(shaped));
    }

    // A count that cannot be made leaves the page usable: it reads as 0.
    std::int64_t total = 0;
    if (auto connection = context.pool.acquire()) {
        auto count = (*connection)
                         ->execute_params(
                             fmt::format("SELECT COUNT(*) FROM {} WHERE {}", source.relation(), condition),
                             source.params());
        if (count && count->size() == 1) total = count->row(0).int64(0).value_or(0);
    }
    nlohmann::json answer = {
        {"rows", rows},
        {"returned", rows.size()},
        {"total_matching", total},
        {"limit", limit},
        {"offset", offset},
        {"has_more", static_cast<std::int64_t>(limit) + offset < total},
    };
    return ToolOutput::success(pretty(answer));
}

ToolResult aggregate(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto storage = load_storage(context, *id);
    if (!storage) return std::unexpected(storage.error());
    auto aggregation = input.find("aggregation");
    if (aggregation == input.end() || !aggregation->is_string())
        return std::unexpected(ToolError::invalid_input("missing 'aggregation'"));
    auto group_by = text_input(input, "group_by");
    auto where = text_input(input, "where");
    if (has_refused_aggregate_keyword(
            fmt::format("{} {} {}", aggregation->get<std::string>(), group_by, where)))
        return std::unexpected(ToolError::invalid_input("Disallowed SQL keywords"));

    RowSource source(*storage, context.user_id.value);
    auto expression = query_language::compile_aggregation(aggregation->get<std::string>(), source);
    if (!expression) return std::unexpected(invalid_query("aggregation", expression.error(), *storage));
    std::vector<std::string> conditions = {source.scope()};
    auto filter = query_language::compile_where(where, source);
    if (!filter) return std::unexpected(invalid_query("where", filter.error(), *storage));
    if (*filter) conditions.push_back(**filter);
    auto condition = fmt::format("{}", fmt::join(conditions, " AND "));

    bool grouped = !group_by.empty();
    std::string sql;
    if (grouped) {
        auto group = query_language::compile_group_field(group_by, source);
        if (!group) return std::unexpected(invalid_query("group_by", group.error(), *storage));
        sql = fmt::format(
            "SELECT {} AS group_value, ({})::text AS result FROM {} WHERE {} GROUP BY 1 ORDER BY 1", *group,
            *expression, source.relation(), condition);
    } else {
        sql = fmt::format("SELECT ({})::text AS result FROM {} WHERE {}", *expression, source.relation(),
                          condition);
    }
    auto result = run_limited(context, sql, source.params(), "Query timed out");
    if (!result) return std::unexpected(result.error());

    if (!grouped) {
        std::optional<std::string> value;
        if (!result->empty()) value = result->row(0).opt_text("result").value_or(std::nullopt);
        return ToolOutput::success(compact(nlohmann::json{{"result", aggregate_text(std::move(value))}}));
    }
    auto groups = nlohmann::json::array();
    for (const auto& row : result->rows()) {
        auto group_value = row.opt_text("group_value").value_or(std::nullopt);
        auto value = row.opt_text("result").value_or(std::nullopt);
        groups.push_back(
            {{"group_value", group_value ? nlohmann::json(*group_value) : nlohmann::json(nullptr)},
             {"result", aggregate_text(std::move(value))}});
    }
    return ToolOutput::success(pretty(groups, "[]"));
}

ToolResult get_named_aggregates(nlohmann::json input, const ToolContext& context) {
    auto scope = load_scope(context);
    if (!scope) return std::unexpected(scope.error());
    auto id = scoped_entity_type(input, "entity_type_id", *scope, context);
    if (!id) return std::unexpected(id.error());
    auto user = UserId(context.user_id);
    auto settings = services::view_settings_service::get_view_settings(context.pool, user, EntityTypeId(*id));
    if (!settings) return std::unexpected(ToolError::internal("view settings: " + settings.error().fmt()));
    const auto& reducers = settings->column_reducers;
    if (!reducers.is_object())
        return std::unexpected(ToolError::internal("column_reducers is not an object"));
    services::aggregate_service::ColumnReducers selection;
    for (const auto& [column, names] : reducers.items()) {
        if (!names.is_array())
            return std::unexpected(
                ToolError::internal(fmt::format("column_reducers['{}'] is not an array", column)));
        std::vector<std::string> kept;
        for (const auto& name : names)
            if (name.is_string()) kept.push_back(name.get<std::string>());
        if (!kept.empty()) selection.emplace(column, std::move(kept));
    }
    auto values =
        services::aggregate_service::aggregate_values(context.pool, user, EntityTypeId(*id), selection);
    if (!values) return std::unexpected(ToolError::internal("evaluate aggregates: " + values.error().fmt()));
    return ToolOutput::success(record::write(*values));
}

}  // namespace orvel_backend::entity_tools
