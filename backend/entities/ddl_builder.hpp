#pragma once

// Table names, column names, column types and the DDL of entity types' own
// row tables. Pure: nothing here runs a statement; callers run the returned
// statements in order, inside their own transaction.
//
// Every column identifier is written through db::quote_ident, so a field
// named Order or User works; table names are NativeTable values. Option
// texts in CHECK constraints are quoted by the caller's literal quoter,
// which is libpq's (Connection::escape_literal), never by hand.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/native_table.hpp"

namespace orvel_backend::db {
class Connection;
}

namespace orvel_backend::services::ddl_builder {

using models::FieldDefinition;
using models::entity_type::FieldDefinitions;

// PostgreSQL keeps at most this many bytes of an identifier.
inline constexpr std::size_t kMaxIdentifierBytes = 63;

// The seven columns every native table has; no field's column takes one of
// these names.
inline constexpr std::string_view kSystemColumns[] = {"row_id", "source", "document", "user_id",
                                                      "created_at", "updated_at", "field_metadata"};

// PostgreSQL's limit on a table's columns. Dropped columns keep counting
// toward it until the table is rewritten.
inline constexpr std::size_t kMaxTableColumns = 1600;
// The fields a native table has room for beside its system columns.
inline constexpr std::size_t kMaxFieldColumns = kMaxTableColumns - std::size(kSystemColumns);

// Quotes a text as an SQL string literal, or refuses it.
using QuoteLiteral = std::function<Result<std::string>(std::string_view)>;
// The quoter of a live connection (PQescapeLiteral with its settings).
QuoteLiteral literal_quoter(db::Connection& connection);

// "et_" and the id's first 8 hex digits (see NativeTable for the fallback).
NativeTable table_name_for(const Uuid& entity_type_id);

// The column of a field: the name lower-cased (Unicode), every character
// that is not a letter or digit of any script turned into "_", "f_" put
// before a leading ASCII digit or a system column name, and the whole cut to
// 63 bytes on a character boundary. An empty name gives the empty text,
// which the statement builders refuse.
std::string sanitize_column_name(std::string_view field_name);

// The column type of a field: UUID for a reference field, else by kind.
std::string sql_type_for_field(const FieldDefinition& field);

// CREATE TABLE (without IF NOT EXISTS: the caller checked the name is free,
// see choose_native_table), the user index and the guarded updated_at
// trigger. Refused with BadRequest: a field whose column name is empty, two
// fields sharing one column, a NUMERIC size the server cannot take, an
// option the quoter refuses (a NUL).
Result<std::vector<std::string>> create_table_sql(const NativeTable& table, const FieldDefinitions& fields,
                                                  const QuoteLiteral& quote_literal);

// ALTER TABLE ... ADD COLUMN IF NOT EXISTS for one field, without constraints.
Result<std::string> column_definition(const NativeTable& table, const FieldDefinition& field);

// One guarded foreign key per reference field whose target type is in the
// map (type id to that type's table), in field order.
std::vector<std::string> add_constraint_sql(const NativeTable& table, const FieldDefinitions& fields,
                                            const std::map<Uuid, NativeTable>& target_tables);
// "fk_" + table + "_" + column, bounded to 63 bytes (a long one keeps a
// hash of the full name), so that the guard compares the name as stored.
std::string foreign_key_name(const NativeTable& table, std::string_view column);

std::string drop_column_sql(const NativeTable& table, std::string_view column);
std::string drop_table_sql(const NativeTable& table);

// Added: the new definitions whose name is not among the old ones; removed:
// the old names missing from the new list; both in list order, system
// (default_column) fields left out. Names compare exactly.
struct FieldDiff {
    FieldDefinitions added;
    std::vector<std::string> removed;
};
FieldDiff diff_field_definitions(const FieldDefinitions& old_fields, const FieldDefinitions& new_fields);

// The columns that removed fields leave unused: a removed name whose column
// a remaining field still maps to (Title renamed to title) is not dropped.
std::vector<std::string> columns_to_drop(const FieldDefinitions& old_fields, const FieldDefinitions& new_fields);

}  // namespace orvel_backend::services::ddl_builder
