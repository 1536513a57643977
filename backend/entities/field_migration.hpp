#pragma once

// Field migration: the stored values of one field, across all of a user's
// rows of one entity type, rewritten by a transform (see field_conversion).
// The field definitions stay as they are. Both storages are reached: a
// native table's column (the value converted in C++, then cast to the
// column's own type) and the JSONB rows of custom_entity_rows (only the one
// key replaced).
//
// Everything runs in one transaction that holds the type's row lock and the
// rows' locks, so no concurrent write is overwritten with a converted stale
// value. Rows are written in batches; a batch the database refuses is redone
// row by row, each row under its own savepoint, so that one bad value
// (a text a numeric column cannot take) is counted in `errors` while every
// other row keeps its conversion, and the counts match what was stored. A
// value the transform itself fails on (a division by zero, an overflow) is
// not written either: its row keeps the value and counts as an error.

#include <cstdint>

#include "core/result.hpp"
#include "entities/entity_type.hpp"
#include "entities/field_migration_records.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::field_migration {

using entity_type_service::EntityTypeId;
using entity_type_service::UserId;

// Rows per UPDATE statement.
inline constexpr std::size_t kBatchRows = 500;

// The answer: keys in this order.
struct MigrateFieldResponse {
    std::int64_t rows_updated = 0;
    std::int64_t errors = 0;
    models::EntityType entity_type;
};
MORVEX_RECORD(MigrateFieldResponse);

// A NUL character in the field name or the parameter is BadRequest naming
// it. NotFound "not found" for a type the user does not have; BadRequest
// "Field '<name>' not found in entity type" when no definition carries the
// name exactly; BadRequest for a native type's system field (it has no
// column). Rows without the field (a JSONB row lacking the key, or whose
// data is no object) are neither changed nor counted; a native row always
// has its column. The type is read again after the commit.
Result<MigrateFieldResponse> migrate_field(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                           const models::MigrateFieldRequest& request);

}  // namespace orvel_backend::services::field_migration
