#pragma once

// One entry of a connector's field mapping (stored as a JSON array in the
// connectors' field_mapping column): which field of the target type it
// fills, and from where: a path in the fetched record, a fixed value or a
// value generated on landing, optionally converted. Every optional member
// takes null as absent; which source wins when several are given is the
// connector's decision.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace orvel_backend::models {

// Declaration order is the order an "unknown variant" refusal lists them in.
enum class Coercion { Text, Number, Integer, Boolean, Date, Datetime };
MORVEX_ENUM(Coercion);

enum class GeneratedValue { Datetime, Date, Uuid, RunId };
MORVEX_ENUM(GeneratedValue);

struct FieldMappingEntry {
    std::optional<std::string> source_path;
    std::string target_field;
    std::optional<Coercion> coercion;
    std::optional<nlohmann::json> value;
    std::optional<GeneratedValue> generated;
};
MORVEX_RECORD(FieldMappingEntry);

}  // namespace orvel_backend::models
