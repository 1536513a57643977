#pragma once

// A user's entity groups. Every statement filters by the user, so another
// user's group reads exactly like a missing one. The operations that write
// come in two forms: on a pooled connection of their own, and on a
// connection the caller holds, so that a larger change (a blueprint's
// application, a seeded bundle) can make its group inside its own transaction.

#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/definition_requests.hpp"
#include "workspace/entity_group.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_group_service {

inline constexpr std::string_view kNotFoundMessage = "not found";

using orvel_backend::UserId;

// Creates the group. A source_blueprint_id must name a system blueprint or
// one of the user's own: any other id (another user's blueprint, none at all)
// is BadRequest naming `source_blueprint_id`, and nothing is written. An
// empty name and a name another group has are accepted.
Result<models::EntityGroup> create_group(const db::Pool& pool, UserId user,
                                         const models::CreateEntityGroupRequest& request);
Result<models::EntityGroup> create_group(db::Connection& connection, UserId user,
                                         const models::CreateEntityGroupRequest& request);

// NotFound "not found" for an unknown id and another user's group alike.
Result<models::EntityGroup> get_group(const db::Pool& pool, UserId user, const Uuid& group_id);

// All of the user's groups by name (ties by id), no limit.
Result<std::vector<models::EntityGroup>> list_groups(const db::Pool& pool, UserId user);

// Sets the given values, keeps the others, and moves updated_at to now even
// when nothing is given. NotFound "not found" as for get_group.
Result<models::EntityGroup> update_group(const db::Pool& pool, UserId user, const Uuid& group_id,
                                         const models::UpdateEntityGroupRequest& request);

// The group's entity types stay, without a group. NotFound "not found" when
// the user has no such group.
Result<void> delete_group(const db::Pool& pool, UserId user, const Uuid& group_id);

// Whether the group exists and is the user's; for callers that only store a
// group id (an entity type's group_id, a scope pair) and must not point it at
// another user's group.
Result<bool> is_own_group(db::Connection& connection, UserId user, const Uuid& group_id);

}  // namespace orvel_backend::services::entity_group_service
