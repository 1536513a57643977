#pragma once

// How a blueprint describes its entity types: by a `ref` unique within the
// blueprint instead of database ids, a reference field naming its target by
// that ref. Only the JSON form lives here; the blueprints service fills the
// records.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::models {

// A field as a blueprint carries it: a field definition without database ids,
// target fields or formulas. Written with sorted keys, unset attributes left
// out.
struct BlueprintFieldDefinition {
    std::string name;
    FieldType field_type = FieldType::Text;
    bool required = false;
    std::optional<std::vector<std::string>> options;
    std::optional<bool> allow_new_options;
    std::optional<bool> auto_id;
    std::optional<std::string> reference_entity_type_ref;
    std::optional<std::string> reference_cardinality;
    std::optional<std::string> reference_display_field;
    std::optional<std::string> reference_parent_side;
    std::optional<std::string> instruction;
    std::optional<FieldValidation> validation;
    std::optional<bool> default_column;
    std::optional<FieldVisibilityCondition> visible_when;
    std::optional<std::string> display_format;

    friend bool operator==(const BlueprintFieldDefinition&, const BlueprintFieldDefinition&) = default;
};
MORVEX_RECORD(BlueprintFieldDefinition);

// `description` is left out when absent, never null.
struct BlueprintEntityType {
    std::string ref;
    std::string name;
    std::optional<std::string> description;
    std::vector<BlueprintFieldDefinition> field_definitions;

    friend bool operator==(const BlueprintEntityType&, const BlueprintEntityType&) = default;
};
MORVEX_RECORD(BlueprintEntityType);

// The JSON object values of a blueprint manifest's entity types and fields.
nlohmann::json to_json_value(const BlueprintFieldDefinition& field);
nlohmann::json to_json_value(const BlueprintEntityType& entity_type);

}  // namespace orvel_backend::models
