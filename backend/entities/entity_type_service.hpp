#pragma once

// A user's entity types: reading one, listing all with their row counts,
// creating one together with its native table, growing the option lists of
// open selects, and the append-only type change history. Every statement
// filters by the user, so another user's type reads exactly like a missing one.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
class Row;
class Tx;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_type_service {

inline constexpr std::string_view kLogTarget = "orvel_backend::services::entity_type_service";
inline constexpr std::string_view kNotFoundMessage = "not found";

using orvel_backend::EntityTypeId;
using orvel_backend::UserId;

// The sixteen columns of custom_entity_types in record order, in the form
// entity_type_from_row reads (the times as microseconds since the epoch, the
// name lists as JSON): the select list, or RETURNING clause, of every
// statement that returns entity types.
std::string entity_type_columns();

// Decodes one row of such a statement column by column, each looked up by its
// name; the first column that does not decode fails the row with a database
// error "error occurred while decoding column \"x\": cause". A `row_count`
// column is optional: without one the count is 0.
Result<models::EntityType> entity_type_from_row(const db::Row& row);

// One type of the user, with row_count 0. NotFound "not found" for an unknown
// id and for another user's type alike.
Result<models::EntityType> get_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type);
// The same read for callers that hold the ids the other way round.
Result<models::EntityType> get_entity_type_or_not_found(const db::Pool& pool, EntityTypeId entity_type,
                                                        UserId user);

// All of the user's types by name, each with the number of the user's rows in
// the place the type keeps them (its native table, else custom_entity_rows).
// The counts come from one statement on the same connection as the types,
// however many types there are. Only the read of the types can fail the call:
// a count that cannot be made (a native table that is gone) is logged at WARN
// and reads as 0.
Result<std::vector<models::EntityType>> list_entity_types_with_counts(const db::Pool& pool, UserId user);

// Keeps the last definition of each field name (exact comparison) at its own
// position; elements without a string "name" stay. A value that is not an
// array comes back unchanged.
nlohmann::json dedupe_field_definitions(const nlohmann::json& field_definitions);

// The definitions a type is stored with, at creation and update alike. A list
// that does not read as field definitions, a field without a name, or more
// fields than a native table has columns for, is refused with BadRequest
// "Invalid field_definitions: ...": stored, it would give a table without the
// fields' columns, on which every row write would lose its values.
Result<models::entity_type::FieldDefinitions> checked_field_definitions(const nlohmann::json& field_definitions);

// Creates the type with its native table in one transaction: the request must
// pass models::validate (a name, no NUL anywhere); then the type row,
// the table with its index and trigger, and the stored table name either all
// exist afterwards or none does. Definitions that do not read as a list of
// fields, and fields without a name, are refused with BadRequest before
// anything is written. Foreign keys from reference fields to other native
// tables are added in the same transaction where the database accepts them;
// one it refuses is skipped. The "create" history entry is written in that
// transaction too: a type whose creation cannot be recorded is not created.
Result<models::EntityType> create_entity_type(const db::Pool& pool, UserId user,
                                              const models::CreateEntityTypeRequest& request,
                                              std::optional<Uuid> group_id);
// The same creation inside the caller's transaction, which commits it (or
// rolls it back with everything else the caller did). The "Created native
// table" log line is left to the caller, which alone knows whether it stayed.
Result<models::EntityType> create_entity_type(db::Tx& tx, UserId user,
                                              const models::CreateEntityTypeRequest& request,
                                              std::optional<Uuid> group_id);

// Appends one entry (source "user", sync status "pending") to the type change
// history. change_type is one of "create", "update", "delete", "add_column",
// "rename_column"; the database refuses any other. Runs on the connection of
// the transaction that makes the change, so that the change and its entry
// commit together or not at all.
Result<void> record_type_change(db::Connection& connection, EntityTypeId entity_type, UserId user,
                                std::string_view change_type, const nlohmann::json& change_data);

// Grows the options of the type's open selects (select fields with
// allow_new_options true) by the trimmed text values that a written row gave
// them. `fields` is the caller's copy of the definitions, used only to find
// candidates without touching the database; the stored definitions are then
// re-read under the type's row lock and written back in the same transaction,
// so concurrent growths of one type all survive, together with the "update"
// history entry. The value checks of the grown columns are dropped after the
// commit, best effort. The row itself is never changed.
Result<void> update_field_definitions(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                      const models::entity_type::FieldDefinitions& fields,
                                      const nlohmann::json& data);

// Reads the type and locks its row (SELECT ... FOR UPDATE) until the
// transaction ends. Every writer of field_definitions reads the definitions it
// changes through this, inside the transaction that writes them back, so that
// no writer overwrites another's change. NotFound "not found" as for
// get_entity_type.
Result<models::EntityType> lock_entity_type_for_update(db::Tx& tx, UserId user, EntityTypeId entity_type);

// Reads the type and holds a share lock on its row until the transaction
// ends. A row writer reads the type it writes through this, inside its own
// transaction: the columns it names then exist until it commits, since a
// change of the field definitions waits for the lock above.
Result<models::EntityType> lock_entity_type_for_share(db::Tx& tx, UserId user, EntityTypeId entity_type);

}  // namespace orvel_backend::services::entity_type_service
