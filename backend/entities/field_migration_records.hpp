#pragma once

// The body of a field migration and the conversions it names.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace orvel_backend::models {

// How the stored values of a field are converted when the field is migrated.
enum class FieldTransform {
    AsIs,
    ToString,
    ToNumber,
    Clear,
    NumberToDurationHours,
    NumberToDurationMinutes,
    Multiply,
    Divide,
    Template,
};
MORVEX_ENUM(FieldTransform);

// POST /api/orchestration/entity-types/{id}/migrate-field.
struct MigrateFieldRequest {
    std::string field_name;
    FieldTransform transform = FieldTransform::AsIs;
    std::optional<nlohmann::json> transform_param;
};
MORVEX_RECORD(MigrateFieldRequest);

}  // namespace orvel_backend::models
