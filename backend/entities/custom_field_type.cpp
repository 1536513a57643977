#include "entities/custom_field_type.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field table reads best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(CustomFieldType,
    required("type_id", &R::type_id),
    optional("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    required("base_type", &R::base_type),
    required("validation_rules", &R::validation_rules),
    required("display_config", &R::display_config),
    required("is_system", &R::is_system),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

// clang-format on

}  // namespace orvel_backend::models
