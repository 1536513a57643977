#pragma once

// Brings the loosely typed values a model proposes for a row (numbers as
// text, "yes" for true, tags as one comma-separated string) into the
// canonical JSON form of each field's kind before the row services see them.
// Every faulty value is reported at once, so that the model can mend all of
// them in one retry.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::entity_tools {

using models::entity_type::FieldDefinitions;

// "null", "boolean", "number", "string", "array" or "object".
std::string_view json_kind_name(const nlohmann::json& value);

// A text as it is, anything else as compact JSON; beyond 30 bytes cut on a
// character boundary and followed by "...".
std::string value_snippet(const nlohmann::json& value);

// The coerced copy of `data`, or one text: "Data must be a JSON object", or
// "Data validation failed:" with one line per faulty value, in key order.
// Keys that name no field, and null values, pass unchanged.
std::expected<nlohmann::json, std::string> coerce_field_values(const FieldDefinitions& fields,
                                                               const nlohmann::json& data);

// BadRequest "Missing required field(s): a, b" for the required fields, in
// definition order, that `data` lacks or holds as null. Fields the system
// fills (uid, auto_increment, auto_id, default columns) and reference fields
// are never reported; data that is not an object passes.
Result<void> validate_required_fields(const FieldDefinitions& fields, const nlohmann::json& data);

}  // namespace orvel_backend::entity_tools
