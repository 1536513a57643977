#include "workspace/entity_group.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(EntityGroup,
    required("group_id", &R::group_id),
    required("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("source_blueprint_id", &R::source_blueprint_id),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

// clang-format on

}  // namespace orvel_backend::models
