#pragma once

// Relationships between a user's entity types. A reference field of a type
// stands for a relationship from that type to the referenced one; the sync
// below keeps those field-made relationships in step with the fields, and
// leaves alone the ones that users make through the relationship routes.

#include <string_view>

#include "core/result.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
class Tx;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_relationship_service {

inline constexpr std::string_view kLogTarget = "orvel_backend::services::entity_relationship_service";

using entity_type_service::EntityTypeId;
using entity_type_service::UserId;

// Values of the `origin` column.
inline constexpr std::string_view kOriginField = "field";
inline constexpr std::string_view kOriginUser = "user";

// Makes the user's field-made relationships whose source is the type mirror
// the type's reference fields (`fields` is its whole list). For each reference
// field, in list order, the wanted relationship is named after the field and
// points at its reference_entity_type_id, with relationship_type its
// reference_cardinality (else "many_to_many"), foreign_key_field its
// reference_target_field, and parent_side its reference_parent_side (else
// "target" for "one_to_many" and "one_to_one", NULL otherwise).
//  - The first field-made relationship of that name is updated in place when
//    any of those four values differs.
//  - A user-made relationship of that name stands for the field: nothing is
//    changed and none is added beside it.
//  - Otherwise a field-made relationship is inserted.
// Field-made relationships whose name is no reference field's are deleted,
// with their row links. User-made ones are never changed or deleted.
//
// Runs in one transaction that first locks the type's row, so that two syncs
// of one type do not both insert; a failure leaves the relationships as they
// were. Do not call it while holding that row's lock on another connection.
// NotFound "not found" when the type is not the user's; a failing statement
// (an unknown cardinality fails the table's check) gives Database.
Result<void> sync_relationships_from_fields(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                            const models::entity_type::FieldDefinitions& fields);
// The same sync inside the caller's transaction, which commits it.
Result<void> sync_relationships_from_fields(db::Tx& tx, UserId user, EntityTypeId entity_type,
                                            const models::entity_type::FieldDefinitions& fields);

}  // namespace orvel_backend::services::entity_relationship_service
