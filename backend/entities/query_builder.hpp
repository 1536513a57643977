#pragma once

// Rows of entity types' own (native) tables: converting a field's JSON value
// into what its column takes, binding it, reading columns back into the
// row's JSON form, and the statements on one native table (read, list,
// count, insert, update, delete). Every statement is limited to one user's
// rows and runs on the connection the caller passes, inside the caller's
// transaction when it holds one.
//
// Reads use an explicit select list built from the field definitions and the
// table's catalogue entry: a field's column is read with a fixed expression
// for its kind, and a column that is missing or of another type reads as
// absent instead of failing the row.
//
// Value forms of the kinds whose column text is not their JSON form:
//   duration     "H:MM:SS" with uncapped hours ("100:00:00", "1:30:00"), an
//                optional fraction of 3 or 6 digits; column INTERVAL
//   geo_point    {"lat": .., "lng": ..}; column geometry (SRID 4326)
//   geo_line,    a GeoJSON geometry object; written with ST_GeomFromGeoJSON,
//   geo_polygon  read with ST_AsGeoJSON
//   range        {"min": .., "max": ..}; column NUMRANGE, inclusive bounds
//   datetime     RFC 3339 in UTC with "+00:00"
//   time         "HH:MM:SS" with an optional fraction of 3 or 6 digits

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"
#include "entities/native_table.hpp"

namespace orvel_backend::services::query_builder {

using models::EntityRow;
using models::FieldType;
using models::UtcTime;
using models::entity_type::FieldDefinitions;

// --- values -----------------------------------------------------------------

// A field's JSON value in the form its column is written from. A reference
// field given an array takes its first element (null for an empty one); a
// geo_point {lat, lng} (or latitude/longitude) with numeric members becomes
// a GeoJSON Point; a range {min, max} with numeric members becomes the text
// "[min,max]". Everything else is returned unchanged. Never fails and does
// not validate.
nlohmann::json json_to_column_value(FieldType type, const nlohmann::json& value, bool is_reference);

// The one binder of native column values: multi_select and tags as a text
// array, json as its JSON text, every other kind by the value's JSON kind
// (boolean, 64-bit integer, double, text, or the compact JSON text of an
// array or object). Null binds SQL NULL. A value is bound whole or refused,
// never cut to fit: a NUL anywhere in it, and an element of a text array
// that is not a text, are refused with BadRequest naming `field_name`.
Result<db::Param> bind_column_value(std::string_view field_name, FieldType type, const nlohmann::json& value);

// A PostgreSQL array literal of the texts ({"a","b\"c"}).
std::string text_array_literal(const std::vector<std::string>& elements);

// The placeholder of a field's value in an INSERT or UPDATE, with the cast
// or function its column needs: "$5::date", "ST_SetSRID(ST_GeomFromGeoJSON($5::text), 4326)".
std::string placeholder_for(FieldType type, bool is_reference, int number);

// --- reading rows -----------------------------------------------------------

// A native table's columns and the names of their types (pg_type.typname).
using TableColumns = std::map<std::string, std::string>;
Result<TableColumns> table_columns(db::Connection& connection, const NativeTable& table);

// The select list of a native row: the system columns, and per field whose
// column exists with a type its kind reads, that column's read expression
// under the column's own name.
std::string native_select_list(const FieldDefinitions& fields, const TableColumns& columns);

// The JSON value of a field's column in a row read through
// native_select_list; null when the column is absent, NULL or unreadable.
nlohmann::json column_to_json(const db::Row& row, std::string_view column, FieldType type, bool is_reference);

// A row read through native_select_list as an EntityRow. Only an unreadable
// row_id, user_id, created_at or updated_at fails (Internal); a NULL field
// leaves its key out of `data`.
Result<EntityRow> native_row_to_entity_row(const db::Row& row, const Uuid& entity_type_id,
                                           const FieldDefinitions& fields);
// Every field's value by name, null ones included.
nlohmann::json native_row_data(const db::Row& row, const FieldDefinitions& fields);

// --- statements -------------------------------------------------------------

struct Page {
    std::optional<std::int64_t> limit = std::nullopt;  // none: every row
    std::int64_t offset = 0;
};

// NotFound "not found" when the user has no such row.
Result<EntityRow> native_get_row(db::Connection& connection, const NativeTable& table, const Uuid& entity_type_id,
                                 const Uuid& user_id, const Uuid& row_id, const FieldDefinitions& fields);
// The user's rows, newest first (ties by row id, so pages do not overlap).
Result<std::vector<EntityRow>> native_list_rows(db::Connection& connection, const NativeTable& table,
                                                const Uuid& entity_type_id, const Uuid& user_id,
                                                const FieldDefinitions& fields, const Page& page = {});
Result<std::int64_t> native_count_rows(db::Connection& connection, const NativeTable& table, const Uuid& user_id);

struct NativeRowUpdate {
    nlohmann::json data = nlohmann::json::object();            // values by field name; null clears a column
    nlohmann::json field_metadata = nlohmann::json::object();  // merged into the stored object
    std::optional<std::string> document = std::nullopt;        // replaces the stored one when given
    // When given, the row is changed only under version_guard; otherwise
    // nothing matches (NotFound).
    std::optional<UtcTime> expected_updated_at = std::nullopt;
};
// The changed row; NotFound "not found" when no row of the user matched.
Result<EntityRow> native_update_row(db::Connection& connection, const NativeTable& table,
                                    const Uuid& entity_type_id, const Uuid& user_id, const Uuid& row_id,
                                    const FieldDefinitions& fields, const NativeRowUpdate& update);
// The number of rows removed (0 or 1).
Result<std::int64_t> native_delete_row(db::Connection& connection, const NativeTable& table, const Uuid& user_id,
                                       const Uuid& row_id);

struct NativeRowInsert {
    std::string source = "user";
    nlohmann::json data = nlohmann::json::object();
    nlohmann::json field_metadata = nlohmann::json::object();
    std::optional<std::string> document = std::nullopt;
};
// Inserts one row and reads it back.
Result<EntityRow> native_insert_row(db::Connection& connection, const NativeTable& table,
                                    const Uuid& entity_type_id, const Uuid& user_id, const FieldDefinitions& fields,
                                    const NativeRowInsert& insert);
// Inserts one row without reading it back (bulk and trial inserts inside a
// transaction).
Result<void> native_insert_row_in_tx(db::Connection& connection, const NativeTable& table, const Uuid& user_id,
                                     const FieldDefinitions& fields, const NativeRowInsert& insert);

// Makes an UPDATE of one row (row id $1, user id $2) conditional on the
// caller's last-read updated_at (parameter `param`, microseconds): the row's
// version is taken from the statement's snapshot, must lie within a second
// of the caller's, and must still be the row's version when the row is
// written. Of writers racing from one version, the first wins and the others
// match nothing, since the database rechecks the condition on the new row.
struct VersionGuard {
    std::string with;   // "WITH seen AS (...) "
    std::string from;   // " FROM seen"
    std::string where;  // " AND ..."
};
VersionGuard version_guard(std::string_view table, int param);

// Binding and reading of instants as microseconds since the epoch, exact
// to the column's precision.
std::string timestamp_from_param(int number);
std::string timestamp_to_micros(std::string_view expression);

}  // namespace orvel_backend::services::query_builder
