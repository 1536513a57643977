#include "entities/field_migration_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_ENUM_VALUES(FieldTransform, {AsIs, "as_is"}, {ToString, "to_string"}, {ToNumber, "to_number"},
                   {Clear, "clear"}, {NumberToDurationHours, "number_to_duration_hours"},
                   {NumberToDurationMinutes, "number_to_duration_minutes"}, {Multiply, "multiply"},
                   {Divide, "divide"}, {Template, "template"})

MORVEX_RECORD_FIELDS(MigrateFieldRequest,
    required("field_name", &R::field_name),
    required("transform", &R::transform),
    optional("transform_param", &R::transform_param))

// clang-format on

}  // namespace orvel_backend::models
