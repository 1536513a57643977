#include "entities/auto_number.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::entity_row_service {
namespace {

using models::FieldDefinition;
using models::FieldType;
using row_storage::TypeStorage;

// The running number a shared-table row holds in the field named by $1 as a
// numeric: JSON integers within 64 bits only (texts of digits, fractions and
// larger integers hold none). The nested CASE keeps the cast from seeing
// anything but digits.
constexpr std::string_view kSharedNumber =
    "CASE WHEN jsonb_typeof(data -> $1::text) = 'number' AND data ->> $1::text ~ '^-?[0-9]+$' THEN "
    "CASE WHEN (data ->> $1::text)::numeric BETWEEN -9223372036854775808 AND 9223372036854775807 "
    "THEN (data ->> $1::text)::numeric END END";

bool is_numbered_field(const FieldDefinition& field) {
    return field.field_type == FieldType::AutoIncrement && !models::entity_type::is_default_column(field) &&
           !models::entity_type::is_reference_field(field);
}

std::int64_t start_of(const FieldDefinition& field) {
    return field.validation && field.validation->start_at ? *field.validation->start_at : 1;
}

std::string quoted_column(const FieldDefinition& field) {
    return db::quote_ident(ddl_builder::sanitize_column_name(field.name));
}

// Whether the type's table has the field's column as the 64-bit integer
// column that running numbers live in.
Result<bool> has_number_column(db::Connection& connection, const TypeStorage& storage,
                               const FieldDefinition& field) {
    auto columns = TRY(query_builder::table_columns(connection, *storage.table));
    auto column = columns.find(ddl_builder::sanitize_column_name(field.name));
    return column != columns.end() && column->second == "int8";
}

// Numbers the empty values of one field in one statement: the rows lacking a
// number take consecutive numbers by age from the first free one on, and a
// row that received a value since it was picked is left alone.
Result<std::uint64_t> number_empty_values(db::Connection& connection, const TypeStorage& storage,
                                          const Uuid& user_id, const FieldDefinition& field) {
    auto start = static_cast<long long>(start_of(field));
    if (storage.table) {
        auto table = storage.table->name();
        auto column = quoted_column(field);
        auto sql = fmt::format(
            "WITH stored AS (SELECT MAX({1})::numeric AS top FROM {0} WHERE user_id = $1), "
            "numbered AS (SELECT row_id, row_number() OVER (ORDER BY created_at, row_id) AS position "
            "FROM {0} WHERE user_id = $1 AND {1} IS NULL) "
            "UPDATE {0} AS target SET {1} = "
            "(GREATEST($2::numeric, COALESCE(stored.top + 1, $2::numeric)) + numbered.position - 1)::bigint "
            "FROM numbered, stored WHERE target.row_id = numbered.row_id AND target.user_id = $1 "
            "AND target.{1} IS NULL",
            table, column);
        auto result = TRY(connection.execute(sql, user_id, start));
        return static_cast<std::uint64_t>(result.affected());
    }
    auto sql = fmt::format(
        "WITH stored AS (SELECT MAX({0}) AS top FROM custom_entity_rows WHERE entity_type_id = $2 AND "
        "user_id = $3), "
        "numbered AS (SELECT row_id, row_number() OVER (ORDER BY created_at, row_id) AS position "
        "FROM custom_entity_rows WHERE entity_type_id = $2 AND user_id = $3 AND jsonb_typeof(data) = "
        "'object' "
        "AND COALESCE(jsonb_typeof(data -> $1::text), 'null') = 'null') "
        "UPDATE custom_entity_rows AS target SET data = jsonb_set(target.data, ARRAY[$1::text], to_jsonb("
        "(GREATEST($4::numeric, COALESCE(stored.top + 1, $4::numeric)) + numbered.position - 1)::bigint)) "
        "FROM numbered, stored WHERE target.row_id = numbered.row_id AND target.user_id = $3 "
        "AND jsonb_typeof(target.data) = 'object' AND COALESCE(jsonb_typeof(target.data -> $1::text), "
        "'null') = 'null'",
        kSharedNumber);
    auto result = TRY(connection.execute(sql, field.name, storage.entity_type_id, user_id, start));
    return static_cast<std::uint64_t>(result.affected());
}

Result<std::uint64_t> number_field(const db::Pool& pool, const TypeStorage& storage, const Uuid& user_id,
                                   const FieldDefinition& field) {
    auto tx = TRY(pool.transaction());
    TRY(lock_running_numbers(tx, storage.entity_type_id, field.name));
    if (storage.table && !TRY(has_number_column(tx.connection(), storage, field))) return 0;
    auto written = TRY(number_empty_values(tx.connection(), storage, user_id, field));
    TRY(tx.commit());
    return written;
}

}  // namespace

Result<void> lock_running_numbers(db::Tx& tx, const Uuid& entity_type_id, std::string_view field_name) {
    // One 64-bit key per (type, field); a collision of two keys only makes
    // two unrelated numberings wait for each other.
    auto key = fmt::format("running_number/{}/{}", entity_type_id.to_string(), field_name);
    TRY(tx.connection().execute("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", key));
    return {};
}

Result<std::int64_t> next_running_number(db::Tx& tx, const TypeStorage& storage,
                                         const FieldDefinition& field) {
    auto& connection = tx.connection();
    auto row =
        storage.table
            ? TRY(connection.query_one(fmt::format("SELECT MAX({})::text AS top FROM {}",
                                                   quoted_column(field), storage.table->name())))
            : TRY(connection.query_one(
                  fmt::format("SELECT MAX({})::text AS top FROM custom_entity_rows WHERE entity_type_id = $2",
                              kSharedNumber),
                  field.name, storage.entity_type_id));
    auto top = TRY(row.opt_text("top"));
    if (!top) return start_of(field);
    std::int64_t largest = 0;
    auto [end, status] = std::from_chars(top->data(), top->data() + top->size(), largest);
    if (status != std::errc() || end != top->data() + top->size())
        return std::unexpected(AppError::internal(fmt::format("unreadable running number {}", *top)));
    if (largest == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(
            AppError::bad_request(fmt::format("Field {} has no running number left", field.name)));
    return largest + 1;
}

Result<std::uint64_t> rewrite_rows_data(const db::Pool& pool,
                                        const models::entity_type::FieldDefinitions& fields,
                                        const Uuid& user_id, const Uuid& entity_type_id) {
    std::vector<const FieldDefinition*> numbered;
    for (const auto& field : fields)
        if (is_numbered_field(field)) numbered.push_back(&field);
    if (numbered.empty()) return 0;
    namespace ets = entity_type_service;
    auto type = TRY(ets::get_entity_type(pool, ets::UserId(user_id), ets::EntityTypeId(entity_type_id)));
    auto storage = TRY(row_storage::storage_for(type, fields));
    std::uint64_t written = 0;
    for (const auto* field : numbered) written += TRY(number_field(pool, storage, user_id, *field));
    return written;
}

}  // namespace orvel_backend::services::entity_row_service
