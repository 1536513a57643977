#pragma once

// An entity group: a named grouping of one user's entity types (each type
// points at no more than one group through custom_entity_types.group_id). The
// bodies that create and change one are in entities/definition_requests.hpp.

#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::models {

// Written with its keys in this order, absent values as null.
struct EntityGroup {
    Uuid group_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<Uuid> source_blueprint_id;  // the blueprint the group was made from
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(EntityGroup);

}  // namespace orvel_backend::models
