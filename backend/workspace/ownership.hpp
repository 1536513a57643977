#pragma once

// Checks that an id a request names belongs to the caller. Foreign keys only
// prove that a referenced record exists; without these checks a request could
// tie the caller's data to another user's entity type, group or blueprint.
// An id in a request body that is not the caller's is refused with
// BadRequest naming the body's key, before anything is written.

#include <string_view>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Connection;
}

namespace orvel_backend::services::ownership {

// "<field> names no entity type of yours: <id>" unless the user has the type.
Result<void> require_own_entity_type(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                     std::string_view field);

// "<field> names no blueprint of yours: <id>" unless the blueprint is a
// system one or the user's.
Result<void> require_readable_blueprint(db::Connection& connection, UserId user, const Uuid& blueprint_id,
                                        std::string_view field);

}  // namespace orvel_backend::services::ownership
