#pragma once

// Relationships drawn by hand between a user's entity types, and the row
// links under any relationship. The relationships that mirror reference
// fields are kept in step by entities/entity_relationship_service, which
// touches only those; everything here leaves reference fields alone.
//
// Rows live either in custom_entity_rows or in their type's own table; every
// operation that looks at rows sees both. Every statement filters by the
// user: another user's relationship, type or row reads like a missing one.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/definition_requests.hpp"
#include "entities/entity_row.hpp"
#include "workspace/entity_relationship.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::relationship_service {

inline constexpr std::string_view kNotFoundMessage = "not found";

using orvel_backend::EntityTypeId;
using orvel_backend::UserId;

// All of the user's relationships, newest first.
Result<std::vector<models::EntityRelationship>> list_relationships(const db::Pool& pool, UserId user);
// Those whose source or target is the type (a type's link to itself once),
// newest first.
Result<std::vector<models::EntityRelationship>> list_for_entity_type(const db::Pool& pool, UserId user,
                                                                     EntityTypeId entity_type);

// NotFound "not found" for an unknown id and another user's alike.
Result<models::EntityRelationship> get_relationship(const db::Pool& pool, UserId user,
                                                    const Uuid& relationship_id);

// Stores a hand-made relationship, which no save of its types' fields will
// change or delete. BadRequest kRelationshipTypeMessage for any shape but the
// three (compared byte for byte); BadRequest naming `source_entity_type_id`
// or `target_entity_type_id` when that type is not the user's. Nothing is
// written on a refusal. The name may repeat another relationship's; source
// and target may be one type.
Result<models::EntityRelationship> create_relationship(const db::Pool& pool, UserId user,
                                                       const models::CreateRelationshipRequest& request);
Result<models::EntityRelationship> create_relationship(db::Connection& connection, UserId user,
                                                       const models::CreateRelationshipRequest& request);

// Deletes the relationship with its links. NotFound "not found" when the
// user has no such relationship.
Result<void> delete_relationship(const db::Pool& pool, UserId user, const Uuid& relationship_id);

// Every relationship of the user with its number of links (0 included).
Result<std::vector<models::RelationshipLinkCount>> link_counts(const db::Pool& pool, UserId user);

// Links the two rows, or returns the link that already joins them (same id
// and time). The relationship must be the user's (NotFound "not found"); the
// source row must be a row of the user of the relationship's source type and
// the target row one of its target type: a row that is missing, another
// user's or of another type is BadRequest naming `source_row_id` or
// `target_row_id`. (A, B) and (B, A) are two links.
Result<models::RowLink> create_link(const db::Pool& pool, UserId user, const Uuid& relationship_id,
                                    const models::LinkRowsRequest& request);

// Removes the link if there is one; none is no error. NotFound "not found"
// when the relationship is not the user's.
Result<void> delete_link(const db::Pool& pool, UserId user, const Uuid& relationship_id,
                         const Uuid& source_row_id, const Uuid& target_row_id);

// The link ends of the user's rows of the type, per row and relationship,
// from whichever table holds the type's rows. A type that is not the user's
// gives an empty list.
Result<std::vector<models::RowLinkCount>> row_link_counts(const db::Pool& pool, UserId user,
                                                          EntityTypeId entity_type);
// The same links as pairs (row, row at the other end), by row id then
// relationship name.
Result<std::vector<models::RowLinkPair>> row_link_pairs(const db::Pool& pool, UserId user,
                                                        EntityTypeId entity_type);

// The rows the source row links to under the relationship, newest first,
// read from the target type's storage; rows that are gone are passed over.
// NotFound "not found" when the relationship is not the user's.
Result<std::vector<models::EntityRow>> get_linked_rows(const db::Pool& pool, UserId user,
                                                       const Uuid& relationship_id,
                                                       const Uuid& source_row_id);

// Derives the missing links from the reference values stored in the user's
// rows (for each reference field, under the first relationship of its name
// from its type) and returns how many it added. A value names its target by
// row id, or by the value of the field's reference_target_field among the
// user's rows of the target type. Never changes or deletes anything.
Result<std::uint64_t> backfill_links(const db::Pool& pool, UserId user);

}  // namespace orvel_backend::services::relationship_service
