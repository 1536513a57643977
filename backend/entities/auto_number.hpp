#pragma once

// Running numbers of auto_increment fields: the lock under which a number
// is taken, the next number for a new row, and the backfill that numbers the
// rows of a type that lack one. Every writer of running numbers takes the
// same transaction-scoped lock per (entity type, field), so a number read as
// free is still free when the writer's transaction commits: concurrent
// creations and backfills never hand out one number twice.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::db {
class Pool;
class Tx;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_row_service {

// Holds the running-number lock of one field of one type until `tx` ends
// (pg_advisory_xact_lock). Take it before next_running_number and keep the
// transaction open until the row holding the number is written.
Result<void> lock_running_numbers(db::Tx& tx, const Uuid& entity_type_id, std::string_view field_name);

// The number a new row gets in an auto_increment field: the largest stored
// one of the type plus 1 (rows of every user count), or the field's start_at
// (1 when unset) while no row holds one. Only integer values count: a text,
// a fraction or an integer beyond 64 bits in a shared-table row is ignored.
// BadRequest when the largest stored number is the largest 64-bit integer.
// Call it under lock_running_numbers, in the same transaction.
Result<std::int64_t> next_running_number(db::Tx& tx, const row_storage::TypeStorage& storage,
                                         const models::FieldDefinition& field);

// Numbers the user's rows of the type that have no value (absent or null)
// in an auto_increment field, oldest first, for every such field of
// `fields` in list order, in either storage. A field's numbering continues
// after the largest integer the user's rows already hold, and starts no
// lower than its start_at. Only the empty values are written: a row's other
// values, and any value the field already holds, stay as they are, whatever
// was written since the row was read. Returns the number of values written;
// no auto_increment field: 0 without a statement. Each field is numbered in
// a transaction of its own under lock_running_numbers; a failure leaves the
// fields numbered before it numbered.
Result<std::uint64_t> rewrite_rows_data(const db::Pool& pool,
                                        const models::entity_type::FieldDefinitions& fields,
                                        const Uuid& user_id, const Uuid& entity_type_id);

}  // namespace orvel_backend::services::entity_row_service
