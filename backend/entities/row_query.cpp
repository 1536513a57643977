#include "entities/row_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_filter.hpp"
#include "entities/unit_variant_enum.hpp"

namespace orvel_backend::models {

MORVEX_UNIT_VARIANT_ENUM_VALUES(Op, {Eq, "eq"}, {Neq, "neq"}, {Gt, "gt"}, {Lt, "lt"}, {Gte, "gte"},
                                {Lte, "lte"}, {IsNull, "is_null"}, {IsNotNull, "is_not_null"},
                                {Contains, "contains"})
MORVEX_UNIT_VARIANT_ENUM_VALUES(SortDir, {Asc, "asc"}, {Desc, "desc"})
MORVEX_UNIT_VARIANT_ENUM_VALUES(FrontmatterCombinator, {And, "and"}, {Or, "or"})

MORVEX_RECORD_FIELDS(SortKey, required("field", &R::field), required("direction", &R::direction))
MORVEX_RECORD_FIELDS(Predicate, required("field", &R::field), required("op", &R::op),
                     defaulted("value", &R::value))
MORVEX_RECORD_FIELDS(EntityQuery, defaulted("predicates", &R::predicates), required("sort", &R::sort),
                     required("limit", &R::limit))
MORVEX_RECORD_FIELDS(FrontmatterPredicate, required("field", &R::field), required("op", &R::op),
                     defaulted("value", &R::value))
MORVEX_RECORD_FIELDS(FrontmatterQuery, defaulted("predicates", &R::predicates),
                     defaulted("combinator", &R::combinator, FrontmatterCombinator::And))

}  // namespace orvel_backend::models

namespace orvel_backend::services::row_query {
namespace {

using models::Op;
using row_filter::Comparison;
using Json = nlohmann::json;

constexpr std::string_view kBuiltinColumns[] = {"row_id", "created_at", "updated_at"};

bool is_builtin(std::string_view field) {
    return std::ranges::find(kBuiltinColumns, field) != std::end(kBuiltinColumns);
}

Comparison comparison_of(Op op) {
    switch (op) {
        case Op::Eq:
            return Comparison::Equals;
        case Op::Neq:
            return Comparison::NotEquals;
        case Op::Gt:
            return Comparison::Greater;
        case Op::Lt:
            return Comparison::Less;
        case Op::Gte:
            return Comparison::GreaterOrEqual;
        case Op::Lte:
            return Comparison::LessOrEqual;
        case Op::IsNull:
            return Comparison::IsNotSet;
        case Op::IsNotNull:
            return Comparison::IsSet;
        case Op::Contains:
            break;
    }
    return Comparison::Contains;
}

std::string_view op_name(Op op) {
    constexpr std::string_view names[] = {"eq",  "neq",     "gt",          "lt",      "gte",
                                          "lte", "is_null", "is_not_null", "contains"};
    return names[static_cast<int>(op)];
}

bool is_ordering(Op op) {
    return op == Op::Gt || op == Op::Lt || op == Op::Gte || op == Op::Lte;
}

// The operators a field takes: the presence tests and equality everywhere;
// no substring test on row ids and timestamps; no ordering of row ids and
// booleans.
bool takes(Op op, std::string_view field, const models::FieldDefinition* definition) {
    if (op == Op::Eq || op == Op::Neq || op == Op::IsNull || op == Op::IsNotNull) return true;
    if (field == "row_id") return false;
    if (!definition) return op != Op::Contains;
    return !(is_ordering(op) && definition->field_type == models::FieldType::Boolean &&
             !models::entity_type::is_reference_field(*definition));
}

std::string field_type_name(const models::FieldDefinition* definition) {
    if (!definition) return "datetime";
    auto text = record::write(definition->field_type);
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// Ties are broken by row id against the last key's direction, so that the
// one index on (user_id, created_at DESC, row_id) serves both the newest and
// the oldest rows first.
std::string order_by(row_filter::RowSource& source, const std::vector<models::SortKey>& sort,
                     std::vector<std::string> keys) {
    bool is_last_descending = !sort.empty() && sort.back().direction == models::SortDir::Desc;
    keys.push_back(fmt::format("{}.row_id {}", source.relation(), is_last_descending ? "ASC" : "DESC"));
    return fmt::format("{}", fmt::join(keys, ", "));
}

AppError query_error(const AppError& error) {
    // A value the database could not read as the field's type (a date text
    // that is no date, a stored text that is no number) is what the query
    // asked for, not a fault of the storage.
    if (const auto* cause = error.db_error(); cause && cause->sqlstate.starts_with("22"))
        return AppError::bad_request(fmt::format("row query failed: {}", cause->message));
    return error;
}

long long bounded(std::uint64_t value) {
    return static_cast<long long>(std::min<std::uint64_t>(value, std::numeric_limits<long long>::max()));
}

}  // namespace

Result<void> check_row_query(const models::EntityQuery& query, std::string_view type_name,
                             const row_storage::TypeStorage& storage) {
    auto refuse = [](std::string message) -> Result<void> {
        return std::unexpected(AppError::bad_request(std::move(message)));
    };
    if (query.sort.empty())
        return refuse("Query mode requires at least one sort key (so each tick is deterministic).");
    if (query.limit == 0) return refuse("Limit must be at least 1.");
    if (query.limit > kMaxQueryLimit) return refuse(fmt::format("Limit must be at most {}.", kMaxQueryLimit));
    for (const auto& predicate : query.predicates) {
        const auto* definition = models::entity_type::find_field_by_name(storage.fields, predicate.field);
        if (!definition && !is_builtin(predicate.field))
            return refuse(fmt::format("Unknown field '{}' on entity type '{}'", predicate.field, type_name));
        if (!takes(predicate.op, predicate.field, is_builtin(predicate.field) ? nullptr : definition)) {
            auto kind = predicate.field == "row_id"
                            ? std::string("uuid")
                            : field_type_name(is_builtin(predicate.field) ? nullptr : definition);
            return refuse(fmt::format("Operator '{}' is not valid for field '{}' (type {}).",
                                      op_name(predicate.op), predicate.field, kind));
        }
        if (predicate.op != Op::IsNull && predicate.op != Op::IsNotNull && predicate.value.is_null())
            return refuse(fmt::format("Predicate on '{}' is missing a value.", predicate.field));
    }
    for (const auto& key : query.sort)
        if (!is_builtin(key.field) && !models::entity_type::find_field_by_name(storage.fields, key.field))
            return refuse(fmt::format("Unknown sort field '{}' on entity type '{}'", key.field, type_name));
    return {};
}

namespace {

Result<std::vector<models::EntityRow>> run_statement(db::Connection& connection,
                                                     const row_storage::TypeStorage& storage,
                                                     const QueryStatement& statement) {
    auto result = connection.execute_params(statement.sql, statement.params);
    if (!result) return std::unexpected(query_error(result.error()));
    std::vector<models::EntityRow> rows;
    rows.reserve(static_cast<std::size_t>(result->size()));
    for (const auto& row : result->rows()) {
        if (storage.table)
            rows.push_back(
                TRY(query_builder::native_row_to_entity_row(row, storage.entity_type_id, storage.fields)));
        else
            rows.push_back(TRY(row_storage::shared_row_from(row)));
    }
    return rows;
}

Result<QueryStatement> build_statement(const row_storage::TypeStorage& storage, std::string_view type_name,
                                       const Uuid& user_id, const models::EntityQuery& query,
                                       std::uint64_t offset, const query_builder::TableColumns& columns) {
    TRY(check_row_query(query, type_name, storage));
    row_filter::RowSource source(storage, user_id);
    std::vector<std::string> conditions = {source.scope()};
    for (const auto& predicate : query.predicates)
        conditions.push_back(TRY(row_filter::compile_comparison(
            source, predicate.field, comparison_of(predicate.op), predicate.value)));
    std::vector<std::string> keys;
    for (const auto& key : query.sort)
        keys.push_back(fmt::format("{} {}", TRY(source.field(key.field)).typed,
                                   key.direction == models::SortDir::Desc ? "DESC" : "ASC"));
    auto order = order_by(source, query.sort, std::move(keys));
    auto window = fmt::format("LIMIT {} OFFSET {}", source.bind(db::to_param(bounded(query.limit))),
                              source.bind(db::to_param(bounded(offset))));
    auto where = fmt::format("{}", fmt::join(conditions, " AND "));
    if (!storage.table)
        return QueryStatement{fmt::format("SELECT {} FROM custom_entity_rows WHERE {} ORDER BY {} {}",
                                          row_storage::shared_select_list(), where, order, window),
                              source.params()};
    // The page is cut from the bare rows, and only its rows are read into
    // their output forms; the outer query keeps the table's name, so the
    // same qualified sort expressions apply there.
    return QueryStatement{
        fmt::format("SELECT {0} FROM (SELECT * FROM {1} WHERE {2} ORDER BY {3} {4}) AS {1} ORDER BY {3}",
                    query_builder::native_select_list(storage.fields, columns), source.relation(), where,
                    order, window),
        source.params()};
}

}  // namespace

Result<QueryStatement> query_statement(db::Connection& connection, const row_storage::TypeStorage& storage,
                                       std::string_view type_name, const Uuid& user_id,
                                       const models::EntityQuery& query, std::uint64_t offset) {
    query_builder::TableColumns columns;
    if (storage.table) columns = TRY(query_builder::table_columns(connection, *storage.table));
    return build_statement(storage, type_name, user_id, query, offset, columns);
}

Result<std::vector<models::EntityRow>> query_rows(row_storage::DbHandle handle,
                                                  const row_storage::TypeStorage& storage,
                                                  std::string_view type_name, const Uuid& user_id,
                                                  const models::EntityQuery& query, std::uint64_t offset) {
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    auto statement = TRY(query_statement(connection, storage, type_name, user_id, query, offset));
    return run_statement(connection, storage, statement);
}

Result<std::vector<models::EntityRow>> query_rows(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                                  const models::EntityQuery& query, std::uint64_t offset) {
    // The type and its table's columns in one round trip, then the query on
    // the same connection: a page costs two round trips, not four.
    auto connection = TRY(pool.acquire());
    auto found = TRY(connection->query_opt(
        fmt::format("SELECT {}, (SELECT COALESCE(jsonb_object_agg(a.attname, t.typname), '{{}}')::text "
                    "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
                    "WHERE a.attrelid = to_regclass(custom_entity_types.table_name) AND a.attnum > 0 "
                    "AND NOT a.attisdropped) AS table_columns "
                    "FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2",
                    entity_type_service::entity_type_columns()),
        entity_type.value, user.value));
    if (!found)
        return std::unexpected(AppError::not_found(std::string(entity_type_service::kNotFoundMessage)));
    auto type = TRY(entity_type_service::entity_type_from_row(*found));
    auto fields = models::entity_type::parse_field_definitions_or_empty(type.field_definitions);
    auto storage = TRY(row_storage::storage_for(type, std::move(fields)));
    query_builder::TableColumns columns;
    auto catalogue = TRY(found->json("table_columns"));
    for (const auto& [name, type_name] : catalogue.items())
        if (type_name.is_string()) columns.emplace(name, type_name.get<std::string>());
    auto statement = TRY(build_statement(storage, type.name, user.value, query, offset, columns));
    return run_statement(*connection, storage, statement);
}

}  // namespace orvel_backend::services::row_query
