#include "entities/aggregate_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/pool.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_filter.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::services::aggregate_service {
namespace {

using Json = nlohmann::json;
namespace qb = query_builder;

constexpr std::size_t kMaxNameBytes = 64;

struct Reducer {
    std::string_view name;
    std::string_view sql;  // {0}: the column's numeric expression, {1}: the FILTER clause
};
constexpr Reducer kReducers[] = {
    {"sum", "SUM({0}){1}"},     {"avg", "AVG({0}){1}"},
    {"min", "MIN({0}){1}"},     {"max", "MAX({0}){1}"},
    {"count", "COUNT({0}){1}"}, {"median", "PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY {0}){1}"},
};

const Reducer* find_reducer(std::string_view name) {
    for (const auto& reducer : kReducers)
        if (reducer.name == name) return &reducer;
    return nullptr;
}

const std::string kAggregateColumns = fmt::format(
    "aggregate_id::text AS aggregate_id, user_id::text AS user_id, entity_type_id::text AS entity_type_id, "
    "name, "
    "filter_expr::text AS filter_expr, {} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

Result<EntityTypeAggregate> aggregate_from(const db::Row& row) {
    EntityTypeAggregate aggregate;
    aggregate.aggregate_id = TRY(row.uuid("aggregate_id"));
    aggregate.user_id = TRY(row.uuid("user_id"));
    aggregate.entity_type_id = TRY(row.uuid("entity_type_id"));
    aggregate.name = TRY(row.text("name"));
    aggregate.filter_expr = TRY(row.opt_json("filter_expr"));
    aggregate.created_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    aggregate.updated_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return aggregate;
}

AppError failed(std::string_view step, const AppError& error) {
    return AppError::internal(fmt::format("{}: {}", step, error.message()));
}

// A unique violation is a name the user already gave another aggregate of
// the type; told by its SQLSTATE, whatever language the server speaks.
AppError write_error(std::string_view step, const AppError& error, std::string_view name) {
    if (const auto* cause = error.db_error(); cause && cause->sqlstate == "23505")
        return AppError::bad_request(fmt::format("aggregate name '{}' already exists", name));
    return failed(step, error);
}

Result<void> check_filter_depth(const std::optional<Json>& filter) {
    if (filter && row_filter::json_depth(*filter) > row_filter::kMaxFilterDepth)
        return std::unexpected(AppError::bad_request(
            fmt::format("filter expression is nested deeper than {} levels", row_filter::kMaxFilterDepth)));
    return {};
}

Result<row_storage::TypeStorage> load_storage(const db::Pool& pool, UserId user, EntityTypeId entity_type) {
    auto type = TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    auto fields = models::entity_type::parse_field_definitions_or_empty(type.field_definitions);
    return row_storage::storage_for(type, std::move(fields));
}

Result<std::vector<EntityTypeAggregate>> select_aggregates(db::Connection& connection, UserId user,
                                                           EntityTypeId entity_type) {
    auto result = connection.execute(
        fmt::format("SELECT {} FROM entity_type_aggregates WHERE user_id = $1 AND entity_type_id = $2 "
                    "ORDER BY created_at ASC, aggregate_id",
                    kAggregateColumns),
        user.value, entity_type.value);
    if (!result) return std::unexpected(failed("list aggregates failed", result.error()));
    std::vector<EntityTypeAggregate> aggregates;
    for (const auto& row : result->rows()) aggregates.push_back(TRY(aggregate_from(row)));
    return aggregates;
}

// One result of the statement: its matched-rows item and, per column and
// reducer in order, the alias of its value.
struct PlannedResult {
    std::string matched_alias;
    std::vector<std::pair<std::string, std::string>> values;  // (column, reducer), aliased v<n> in order
    std::size_t first_value = 0;
};

}  // namespace

Result<void> validate_aggregate_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes)
        return std::unexpected(AppError::bad_request("aggregate name must be 1..=64 chars"));
    for (char c : name) {
        bool is_allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!is_allowed)
            return std::unexpected(
                AppError::bad_request("aggregate name must contain only letters, digits, and underscore"));
    }
    if (name.front() >= '0' && name.front() <= '9')
        return std::unexpected(AppError::bad_request("aggregate name must not start with a digit"));
    return {};
}

Result<ColumnReducers> parse_column_reducers(const Json& value) {
    if (!value.is_object()) return std::unexpected(AppError::bad_request("column_reducers is not an object"));
    ColumnReducers reducers;
    // nlohmann keeps object members in ascending key order: the first bad
    // column reported is the first in byte order.
    for (const auto& [column, names] : value.items()) {
        if (!names.is_array())
            return std::unexpected(
                AppError::bad_request(fmt::format("column_reducers['{}'] is not an array", column)));
        std::vector<std::string> collected;
        for (const auto& name : names)
            if (name.is_string()) collected.push_back(name.get<std::string>());
        if (!collected.empty()) reducers.emplace(column, std::move(collected));
    }
    return reducers;
}

Result<ColumnReducers> validate_column_reducers(const ColumnReducers& requested,
                                                const models::entity_type::FieldDefinitions& fields) {
    ColumnReducers validated;
    for (const auto& [column, names] : requested) {
        if (!models::entity_type::find_field_by_name(fields, column)) continue;
        std::vector<std::string> kept;
        for (const auto& name : names) {
            if (!find_reducer(name))
                return std::unexpected(
                    AppError::bad_request(fmt::format("unknown reducer '{}' for column '{}'", name, column)));
            if (std::ranges::find(kept, name) == kept.end()) kept.push_back(name);
        }
        if (!kept.empty()) validated.emplace(column, std::move(kept));
    }
    return validated;
}

Result<std::vector<EntityTypeAggregate>> list_aggregates(const db::Pool& pool, UserId user,
                                                         EntityTypeId entity_type) {
    TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    auto connection = TRY(pool.acquire());
    return select_aggregates(*connection, user, entity_type);
}

Result<EntityTypeAggregate> create_aggregate(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                             const std::string& name,
                                             const std::optional<Json>& filter_expr) {
    TRY(validate_aggregate_name(name));
    TRY(check_filter_depth(filter_expr));
    TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    auto connection = TRY(pool.acquire());
    auto row = connection->query_one(
        fmt::format("INSERT INTO entity_type_aggregates (user_id, entity_type_id, name, filter_expr) "
                    "VALUES ($1, $2, $3, $4::jsonb) RETURNING {}",
                    kAggregateColumns),
        user.value, entity_type.value, name, filter_expr);
    if (!row) return std::unexpected(write_error("create aggregate failed", row.error(), name));
    return aggregate_from(*row);
}

Result<EntityTypeAggregate> update_aggregate(const db::Pool& pool, UserId user, const Uuid& aggregate_id,
                                             const UpdateAggregateRequest& request) {
    auto connection = TRY(pool.acquire());
    auto stored = connection->query_opt(
        fmt::format("SELECT {} FROM entity_type_aggregates WHERE aggregate_id = $1 AND user_id = $2",
                    kAggregateColumns),
        aggregate_id, user.value);
    if (!stored) return std::unexpected(failed("aggregate lookup", stored.error()));
    if (!*stored) return std::unexpected(AppError::not_found("not found"));
    auto current = TRY(aggregate_from(**stored));

    auto name = request.name.value_or(current.name);
    TRY(validate_aggregate_name(name));
    auto filter = request.filter_expr ? *request.filter_expr : current.filter_expr;
    TRY(check_filter_depth(filter));
    auto row = connection->query_opt(
        fmt::format(
            "UPDATE entity_type_aggregates SET name = $1, filter_expr = $2::jsonb, updated_at = now() "
            "WHERE aggregate_id = $3 AND user_id = $4 RETURNING {}",
            kAggregateColumns),
        name, filter, aggregate_id, user.value);
    if (!row) return std::unexpected(write_error("update aggregate failed", row.error(), name));
    if (!*row) return std::unexpected(AppError::not_found("not found"));
    return aggregate_from(**row);
}

Result<void> delete_aggregate(const db::Pool& pool, UserId user, const Uuid& aggregate_id) {
    auto connection = TRY(pool.acquire());
    auto result =
        connection->execute("DELETE FROM entity_type_aggregates WHERE aggregate_id = $1 AND user_id = $2",
                            aggregate_id, user.value);
    if (!result) return std::unexpected(failed("delete aggregate failed", result.error()));
    if (result->affected() == 0) return std::unexpected(AppError::not_found("not found"));
    return {};
}

Result<AggregateValues> aggregate_values(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const ColumnReducers& requested) {
    auto storage = TRY(load_storage(pool, user, entity_type));
    auto reducers = TRY(validate_column_reducers(requested, storage.fields));
    auto connection = TRY(pool.acquire());
    auto aggregates = TRY(select_aggregates(*connection, user, entity_type));

    // The row count, the summary and every aggregate in one statement: one
    // pass over the rows, each aggregate's figures limited by FILTER. The
    // summary's matched rows are the row count, from the same snapshot.
    row_filter::RowSource source(storage, user.value);
    std::vector<std::pair<std::string, std::string>> numeric_columns;  // column, numeric expression
    for (const auto& [column, names] : reducers)
        numeric_columns.emplace_back(column, TRY(source.field(column)).numeric);

    std::vector<std::string> items = {"COUNT(*)::bigint AS row_count"};
    std::vector<PlannedResult> planned;
    std::size_t value_count = 0;
    auto plan = [&](const std::optional<std::string>& condition, std::size_t index) {
        PlannedResult result;
        auto filter = condition ? fmt::format(" FILTER (WHERE {})", *condition) : std::string();
        result.matched_alias = fmt::format("m{}", index);
        items.push_back(fmt::format("COUNT(*){}::bigint AS {}", filter, result.matched_alias));
        result.first_value = value_count;
        for (const auto& [column, expression] : numeric_columns) {
            for (const auto& name : reducers.at(column)) {
                items.push_back(fmt::format(
                    "({})::float8 AS v{}",
                    fmt::format(fmt::runtime(find_reducer(name)->sql), expression, filter), value_count++));
                result.values.emplace_back(column, name);
            }
        }
        planned.push_back(std::move(result));
    };
    plan(std::nullopt, 0);
    for (std::size_t index = 0; index < aggregates.size(); ++index) {
        const auto& filter = aggregates[index].filter_expr;
        plan(TRY(row_filter::compile_filter(filter ? &*filter : nullptr, source)), index + 1);
    }

    auto computed = connection->execute_params(
        fmt::format("SELECT {} FROM {} WHERE {}", fmt::join(items, ", "), source.relation(), source.scope()),
        source.params());
    if (!computed) return std::unexpected(failed("evaluate aggregate failed", computed.error()));
    if (computed->size() != 1)
        return std::unexpected(AppError::internal("evaluate aggregate failed: no row returned"));
    auto row = computed->row(0);

    AggregateValues values{entity_type.value, row.int64("row_count").value_or(0), {}};
    for (std::size_t index = 0; index < planned.size(); ++index) {
        const auto& plan_of = planned[index];
        models::AggregateResult result;
        if (index == 0) {
            result.name = kSummaryName;
        } else {
            const auto& aggregate = aggregates[index - 1];
            result.aggregate_id = aggregate.aggregate_id;
            result.name = aggregate.name;
            result.filter = aggregate.filter_expr.value_or(Json());
        }
        result.matched_rows = row.int64(plan_of.matched_alias).value_or(0);
        for (std::size_t offset = 0; offset < plan_of.values.size(); ++offset) {
            const auto& [column, reducer] = plan_of.values[offset];
            auto number = row.float64(fmt::format("v{}", plan_of.first_value + offset));
            result.by_column[column][reducer] = number ? Json(*number) : Json();
        }
        values.results.push_back(std::move(result));
    }
    return values;
}

}  // namespace orvel_backend::services::aggregate_service
