#pragma once

// Changing and removing a user's entity types after rows exist: the update of
// a type with the matching changes of its native table (columns added,
// dropped, or converted to a field's new kind), the addition of one field,
// the deletion of one or many types with their tables, the fill of missing
// default-column values, and the advisory edit locks of a type.
//
// Every writer of a type's field_definitions here reads them under the type's
// row lock (lock_entity_type_for_update) in the transaction that writes them
// back, so option growth, field additions and updates never lose each other's
// changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
class Tx;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_type_service {

// --- updating a type -----------------------------------------------------------

// Changes the type in one transaction under its row lock. Name, description
// and field_definitions are replaced when given; the other eight settings are
// kept, cleared or set as the request says.
//  - New field definitions keep the last definition of each name and must read
//    as a list of fields with non-empty names (BadRequest otherwise, as at
//    creation); for a type with a native table no two fields may share a
//    column.
//  - primary_geo_field must name a geo field, validity_window two date or two
//    datetime fields, of the list in effect (the new one when given).
//  - The native table follows the new list by column name: a field whose
//    column is new gets it; a column no field maps to any more is dropped (so
//    Title renamed to title keeps its column and data); a field whose column
//    type changes with its kind has the column converted in place, or, when
//    the two kinds have no sound conversion and the column holds values, the
//    update is refused with BadRequest naming the field and both kinds.
//  - A column that cannot be added or dropped fails the whole update with
//    BadRequest "Field 'x' could not be stored: <cause>" (or "... removed"),
//    and nothing is kept; when the table has no room left while dropped
//    columns fill part of it, the message says how many.
//  - The request must pass models::validate (a name, no NUL anywhere).
// The "update" history entry is written in the change's transaction: a change
// that cannot be recorded is not made. NotFound "not found" when the type is
// not the user's.
Result<models::EntityType> update_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                              const models::UpdateEntityTypeRequest& request);
// The same change inside the caller's transaction, which commits it.
Result<models::EntityType> update_entity_type(db::Tx& tx, UserId user, EntityTypeId entity_type,
                                              const models::UpdateEntityTypeRequest& request);

// --- adding a field ------------------------------------------------------------

// BadRequest "Field 'x' already exists on this entity type (collides with
// 'y')." when a field of the list has the new name up to ASCII letter case, or
// the same column name.
Result<void> check_field_name_unique(const models::FieldDefinition& field,
                                     const models::entity_type::FieldDefinitions& fields);

// The same check against the type's stored fields, writing nothing. Stored
// definitions that do not read let every name pass.
Result<void> check_new_field_name(const db::Pool& pool, EntityTypeId entity_type, UserId user,
                                  const models::FieldDefinition& field);

// Appends the field to the type in one transaction under its row lock: the
// stored list, the native column and, for a reference field whose target has
// a native table, the foreign key. A column or key that PostgreSQL refuses is
// BadRequest "Postgres rejected ..." and nothing is kept. A stored list that
// does not read as fields is refused (BadRequest), never replaced. After the
// commit, a reference field brings the type's field-made relationships in
// line (a failure is logged at WARN). The "add_column" history entry is
// written inside the transaction, and its failure fails the addition.
Result<models::EntityType> apply_field_definition_change(const db::Pool& pool, UserId user,
                                                         EntityTypeId entity_type,
                                                         const models::FieldDefinition& field);

// --- deleting types ------------------------------------------------------------

// Removes the type and drops its native table in one transaction; what hangs
// on the type goes with it by the schema's cascades. A table that cannot be
// dropped is logged at WARN and left. The "delete" history entry (name,
// description, field definitions) is written in the same transaction, and
// its failure keeps the type. NotFound "not found".
Result<void> delete_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type);

// Removes those of the ids that are the user's types, with their native
// tables, in one transaction, and returns how many were removed. No history.
Result<std::uint64_t> bulk_delete_entity_types(const db::Pool& pool, UserId user,
                                               const std::vector<Uuid>& ids);

// --- filling default columns ---------------------------------------------------

// Fills the created_at, updated_at and uid default-column values that the
// type's rows in custom_entity_rows lack (absent or null): the row's own
// creation time, one time taken for the whole call, a new UUID per row. Only
// keys still missing when a row is written are filled, so a concurrent write
// is never overwritten. Returns the number of rows whose data changed. Native
// tables keep these values in their own columns and are not touched.
Result<std::uint64_t> backfill_default_columns(const db::Pool& pool, UserId user, EntityTypeId entity_type);

// --- edit locks ----------------------------------------------------------------

// An advisory lock on editing one type: held by one caller for 30 minutes
// from when it is taken or renewed. Nothing else consults it.
struct EntityLock {
    Uuid lock_id;
    Uuid entity_type_id;
    Uuid user_id;
    std::string locked_until;  // RFC 3339 in UTC, offset "+00:00"
};
MORVEX_RECORD(EntityLock);

struct EntityLockStatus {
    bool locked = false;
    std::optional<EntityLock> lock;
};
MORVEX_RECORD(EntityLockStatus);

inline constexpr std::string_view kLockedByAnotherUser = "Entity type is locked by another user";

// The type must be the owner's (NotFound "not found" otherwise); the holder
// is the caller's own id, so members of one organisation do not share a lock.
Result<EntityLockStatus> get_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type);

struct AcquiredLock {
    EntityLock lock;
    bool is_new = false;  // false: the holder renewed a live lock
};
// Takes the lock, renews the holder's own, or takes over an expired one, in
// one statement, so racing callers get Conflict kLockedByAnotherUser instead
// of a failed insert.
Result<AcquiredLock> acquire_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type,
                                  const Uuid& holder);

// Removes the holder's lock, or anybody's when `is_admin`; an expired row
// included. NotFound "not found" when there was none to remove.
Result<void> release_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type, const Uuid& holder,
                          bool is_admin);

}  // namespace orvel_backend::services::entity_type_service
