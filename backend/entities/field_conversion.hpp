#pragma once

// Conversion of one stored field value by a named transform, as a field
// migration applies it to every row. Pure: nothing throws and nothing is read
// but the arguments. A value the transform cannot turn into a value (a
// division by zero, a result beyond a double, a text that is no number, a
// kind the transform has no use for) gives none, so that the caller keeps the
// stored value and counts the failure; null comes only from a null value and
// from clear.
//
// Durations come out in the system's one duration notation, "H:MM:SS" with
// uncapped, unpadded hours ("1:30:00", "100:00:00"), the form the row
// validator accepts and a native INTERVAL column reads.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "entities/field_migration_records.hpp"

namespace orvel_backend::services::field_conversion {

using models::FieldTransform;

// The value converted, or none when the transform fails on it. `parameter`
// steers multiply and divide (a JSON number) and template (a JSON string);
// any other kind counts as none.
std::optional<nlohmann::json> convert_value(const nlohmann::json& value, FieldTransform transform,
                                            const std::optional<nlohmann::json>& parameter);

// A decimal floating-point literal: an optional sign, then digits with an
// optional fraction (or a fraction alone, ".5") and an optional exponent, or
// one of inf, infinity, nan in any case. No white space, digit separators or
// hexadecimal forms; the empty text does not parse.
std::optional<double> parse_float(std::string_view text);

// "H:MM:SS" of a whole number of seconds.
std::string duration_text(std::uint64_t seconds);

}  // namespace orvel_backend::services::field_conversion
