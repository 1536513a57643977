#pragma once

// Conversion of one stored field value by a named transform, as a field
// migration applies it to every row. Pure and total: a value a transform
// cannot use becomes null, nothing throws and nothing is read but the
// arguments.
//
// Durations come out in the system's one duration notation, "H:MM:SS" with
// uncapped, unpadded hours ("1:30:00", "100:00:00"), the form the row
// validator accepts and a native INTERVAL column reads.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "entities/shared_models.hpp"

namespace orvel_backend::services::field_conversion {

using models::FieldTransform;

// The value converted. `parameter` steers multiply and divide (a JSON
// number) and template (a JSON string); any other kind counts as none.
nlohmann::json convert_value(const nlohmann::json& value, FieldTransform transform,
                             const std::optional<nlohmann::json>& parameter);

// A decimal floating-point literal: an optional sign, then digits with an
// optional fraction (or a fraction alone, ".5") and an optional exponent, or
// one of inf, infinity, nan in any case. No white space, digit separators or
// hexadecimal forms; the empty text does not parse.
std::optional<double> parse_float(std::string_view text);

// "H:MM:SS" of a whole number of seconds.
std::string duration_text(std::uint64_t seconds);

}  // namespace orvel_backend::services::field_conversion
