#pragma once

// The ids that travel through many areas, each a type of its own so that two
// ids of one call cannot trade places: several operations take a user and an
// entity type in different orders.

#include "core/uuid.hpp"

namespace orvel_backend {

// The owner whose data a call reads and writes.
struct UserId {
    explicit UserId(const Uuid& id) : value(id) {}
    Uuid value;
};

struct EntityTypeId {
    explicit EntityTypeId(const Uuid& id) : value(id) {}
    Uuid value;
};

// The id of a row, apart from the ids of users and types.
struct RowId {
    explicit RowId(const Uuid& id) : value(id) {}
    Uuid value;
};

}  // namespace orvel_backend
