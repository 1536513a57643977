#include "entities/field_migration.hpp"

#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "core/stored_text.hpp"
#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/field_conversion.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::field_migration {

MORVEX_RECORD_FIELDS(MigrateFieldResponse, required("rows_updated", &R::rows_updated),
                     required("errors", &R::errors), required("entity_type", &R::entity_type))

namespace {

using Json = nlohmann::json;
using models::FieldDefinition;

constexpr std::string_view kLogTarget = "orvel_backend::services::field_migration";

// One row's converted value, waiting to be written.
struct ConvertedValue {
    Uuid row_id;
    Json value;
};
using Batch = std::span<const ConvertedValue>;

struct Statement {
    std::string sql;
    std::vector<db::Param> params;
};

struct Counts {
    std::int64_t rows_updated = 0;
    std::int64_t errors = 0;
};

// The stored definition called exactly `name`: the first object element of
// the stored list whose "name" is that text. Only a native type needs the
// definition read, for its column and kind.
Result<const Json*> find_stored_definition(const models::EntityType& type, const std::string& name) {
    if (type.field_definitions.is_array()) {
        for (const auto& element : type.field_definitions) {
            if (!element.is_object()) continue;
            auto stored_name = element.find("name");
            if (stored_name != element.end() && stored_name->is_string() && *stored_name == name)
                return &element;
        }
    }
    return std::unexpected(AppError::bad_request(fmt::format("Field '{}' not found in entity type", name)));
}

// The statement leaves a savepoint behind it either way, so that a refused
// statement costs only its own rows, not the whole transaction. A statement
// that could not be built (a value that cannot be bound) is refused like one
// the server refused.
Result<void> run_in_savepoint(db::Connection& connection, const Result<Statement>& statement) {
    if (!statement) return std::unexpected(statement.error());
    TRY(connection.execute_script("SAVEPOINT field_migration"));
    auto result = connection.execute_params(statement->sql, statement->params);
    if (result) return connection.execute_script("RELEASE SAVEPOINT field_migration");
    // The refusal is what the caller counts; a failed rollback leaves the
    // transaction aborted, and its commit reports that.
    if (auto undone = connection.execute_script(
            "ROLLBACK TO SAVEPOINT field_migration; RELEASE SAVEPOINT field_migration");
        !undone)
        log::debug(kLogTarget, "Rollback to savepoint failed: {}", undone.error().message());
    return std::unexpected(result.error());
}

// Writes the values a batch at a time; a refused batch is redone row by row
// so that only the rows the database refuses count as errors.
template <class StatementFor>
Counts write_values(db::Connection& connection, const std::vector<ConvertedValue>& values,
                    const StatementFor& statement_for) {
    Counts counts;
    Batch all(values);
    for (std::size_t start = 0; start < all.size(); start += kBatchRows) {
        auto batch = all.subspan(start, std::min(kBatchRows, all.size() - start));
        if (batch.size() > 1 && run_in_savepoint(connection, statement_for(batch))) {
            counts.rows_updated += static_cast<std::int64_t>(batch.size());
            continue;
        }
        for (std::size_t index = 0; index < batch.size(); ++index) {
            if (auto written = run_in_savepoint(connection, statement_for(batch.subspan(index, 1)))) {
                ++counts.rows_updated;
            } else {
                ++counts.errors;
                log::debug(kLogTarget, "row {} not migrated: {}", batch[index].row_id.to_string(),
                           written.error().fmt());
            }
        }
    }
    return counts;
}

// Converts the values in place. A value the transform fails on leaves the
// list, so that its row keeps what it holds, and is counted as an error.
std::int64_t convert_values(std::vector<ConvertedValue>& values,
                            const models::MigrateFieldRequest& request) {
    std::vector<ConvertedValue> converted_values;
    converted_values.reserve(values.size());
    std::int64_t failures = 0;
    for (auto& [row_id, value] : values) {
        auto converted = field_conversion::convert_value(value, request.transform, request.transform_param);
        if (!converted) {
            ++failures;
            log::debug(kLogTarget, "row {} not migrated: the transform gives no value for {}",
                       row_id.to_string(), value.dump(-1, ' ', false, Json::error_handler_t::replace));
            continue;
        }
        converted_values.push_back({row_id, std::move(*converted)});
    }
    values = std::move(converted_values);
    return failures;
}

// --- rows kept as JSON documents in custom_entity_rows ---------------------

// The rows whose data is an object holding the key (a null member included),
// locked until the transaction ends.
Result<std::vector<ConvertedValue>> read_document_values(db::Connection& connection,
                                                         const Uuid& entity_type_id, const Uuid& user_id,
                                                         const std::string& field) {
    auto result =
        TRY(connection.execute("SELECT row_id, data -> $3 AS value FROM custom_entity_rows WHERE "
                               "entity_type_id = $1 AND user_id = $2 "
                               "AND jsonb_typeof(data) = 'object' AND data ? $3 FOR UPDATE",
                               entity_type_id, user_id, field));
    std::vector<ConvertedValue> values;
    values.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) {
        auto id = Uuid::parse(TRY(row.text("row_id")));
        if (!id) return std::unexpected(AppError::internal("row_id decode failed"));
        values.push_back({*id, TRY(row.json("value"))});
    }
    return values;
}

// Replaces only the one key; the value always goes in as JSON, so a null
// result stores JSON null under the key.
Statement document_update(const Uuid& entity_type_id, const Uuid& user_id, const std::string& field,
                          Batch batch) {
    Statement statement;
    statement.params = {db::to_param(field), db::to_param(user_id), db::to_param(entity_type_id)};
    std::vector<std::string> rows;
    for (const auto& [row_id, value] : batch) {
        auto number = statement.params.size() + 1;
        rows.push_back(fmt::format("(${}::uuid, ${}::jsonb)", number, number + 1));
        statement.params.push_back(db::to_param(row_id));
        statement.params.push_back(db::to_param(value.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
    statement.sql = fmt::format(
        "UPDATE custom_entity_rows AS r SET data = jsonb_set(r.data, ARRAY[$1::text], v.value), updated_at = "
        "now() "
        "FROM (VALUES {}) AS v(row_id, value) WHERE r.row_id = v.row_id AND r.user_id = $2 AND "
        "r.entity_type_id = $3",
        fmt::join(rows, ", "));
    return statement;
}

Result<Counts> migrate_documents(db::Connection& connection, const models::EntityType& type,
                                 const Uuid& user_id, const models::MigrateFieldRequest& request) {
    auto values = TRY(read_document_values(connection, type.entity_type_id, user_id, request.field_name));
    auto failures = convert_values(values, request);
    auto counts = write_values(connection, values, [&](Batch batch) {
        return document_update(type.entity_type_id, user_id, request.field_name, batch);
    });
    counts.errors += failures;
    return counts;
}

// --- rows of a native table --------------------------------------------------

struct NativeColumn {
    NativeTable table;
    FieldDefinition field;
    std::string quoted_name;
    std::string sql_type;  // as the catalogue spells it: "numeric", "geometry(Geometry,4326)"
};

Result<NativeColumn> native_column(db::Connection& connection, const NativeTable& table,
                                   const FieldDefinition& field) {
    if (models::entity_type::is_default_column(field))
        return std::unexpected(AppError::bad_request(
            fmt::format("Field '{}' is kept by the system and has no stored values to migrate", field.name)));
    auto column = ddl_builder::sanitize_column_name(field.name);
    auto row = TRY(connection.query_opt(
        "SELECT format_type(a.atttypid, a.atttypmod) AS sql_type FROM pg_attribute a "
        "WHERE a.attrelid = to_regclass($1) AND a.attname = $2 AND a.attnum > 0 AND NOT a.attisdropped",
        table.name(), column));
    if (column.empty() || !row)
        return std::unexpected(
            AppError::internal(fmt::format("Field '{}' has no column in {}", field.name, table.name())));
    return NativeColumn{table, field, db::quote_ident(column), TRY(row->text("sql_type"))};
}

// Every row of the user, its column value read as the row reads it (null
// for NULL), locked until the transaction ends.
Result<std::vector<ConvertedValue>> read_native_values(db::Connection& connection, const NativeColumn& column,
                                                       const Uuid& entity_type_id, const Uuid& user_id) {
    TRY(connection.execute(fmt::format("SELECT 1 FROM {} WHERE user_id = $1 FOR UPDATE", column.table.name()),
                           user_id));
    auto rows = TRY(
        query_builder::native_list_rows(connection, column.table, entity_type_id, user_id, {column.field}));
    std::vector<ConvertedValue> values;
    values.reserve(rows.size());
    for (auto& row : rows) {
        auto value = row.data.find(column.field.name);
        values.push_back({row.row_id, value == row.data.end() ? Json(nullptr) : std::move(*value)});
    }
    return values;
}

// Each value bound as the field's kind binds it, then cast to the column's
// own type: the column keeps its type, and a value it cannot take is refused
// by the database rather than stored as something else.
Result<Statement> native_update(const NativeColumn& column, const Uuid& user_id, Batch batch) {
    bool is_reference = models::entity_type::is_reference_field(column.field);
    auto type = column.field.field_type;
    Statement statement;
    statement.params = {db::to_param(user_id)};
    std::vector<std::string> rows;
    for (const auto& [row_id, value] : batch) {
        auto number = static_cast<int>(statement.params.size() + 1);
        rows.push_back(fmt::format("(${}::uuid, ({})::{})", number,
                                   query_builder::placeholder_for(type, is_reference, number + 1),
                                   column.sql_type));
        statement.params.push_back(db::to_param(row_id));
        statement.params.push_back(TRY(query_builder::bind_column_value(
            column.field.name, type, query_builder::json_to_column_value(type, value, is_reference))));
    }
    statement.sql = fmt::format(
        "UPDATE {0} AS r SET {1} = v.value FROM (VALUES {2}) AS v(row_id, value) "
        "WHERE r.row_id = v.row_id AND r.user_id = $1",
        column.table.name(), column.quoted_name, fmt::join(rows, ", "));
    return statement;
}

Result<Counts> migrate_native(db::Connection& connection, const models::EntityType& type, const Uuid& user_id,
                              const Json& stored_definition, const models::MigrateFieldRequest& request) {
    auto table = TRY(NativeTable::from_stored(*type.table_name));
    auto field = models::entity_type::read_field_definition(stored_definition);
    if (!field)
        return std::unexpected(
            AppError::bad_request(fmt::format("Field '{}' has a definition that cannot be read: {}",
                                              request.field_name, field.error().message())));
    auto column = TRY(native_column(connection, table, *field));
    auto values = TRY(read_native_values(connection, column, type.entity_type_id, user_id));
    auto failures = convert_values(values, request);
    auto counts =
        write_values(connection, values, [&](Batch batch) { return native_update(column, user_id, batch); });
    counts.errors += failures;
    return counts;
}

Result<Counts> migrate_in_transaction(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                      const models::MigrateFieldRequest& request) {
    auto tx = TRY(pool.transaction());
    // The type's lock keeps its definitions and its table's columns as read
    // here until the commit.
    auto type = TRY(entity_type_service::lock_entity_type_for_update(tx, user, entity_type));
    auto stored_definition = TRY(find_stored_definition(type, request.field_name));
    Counts counts;
    if (type.table_name) {
        counts = TRY(migrate_native(tx.connection(), type, user.value, *stored_definition, request));
    } else {
        counts = TRY(migrate_documents(tx.connection(), type, user.value, request));
    }
    TRY(tx.commit());
    return counts;
}

}  // namespace

Result<MigrateFieldResponse> migrate_field(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                           const models::MigrateFieldRequest& request) {
    TRY(stored_text::refuse_nul_in_record(request));
    auto counts = TRY(migrate_in_transaction(pool, user, entity_type, request));
    if (counts.errors > 0)
        log::warn(kLogTarget, "field '{}' of entity_type {}: {} rows kept their values, {} converted",
                  request.field_name, entity_type.value.to_string(), counts.errors, counts.rows_updated);
    auto type = TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    return MigrateFieldResponse{counts.rows_updated, counts.errors, std::move(type)};
}

}  // namespace orvel_backend::services::field_migration
