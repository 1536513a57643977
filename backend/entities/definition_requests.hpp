#pragma once

// Request bodies of the definition routes (entity groups, relationships,
// custom field types, blueprints) that share their key names with the seed
// records.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// Absent and null members both keep the stored value.
struct UpdateEntityGroupRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
};
MORVEX_RECORD(UpdateEntityGroupRequest);

struct CreateEntityGroupRequest {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<Uuid> source_blueprint_id;
};
MORVEX_RECORD(CreateEntityGroupRequest);

struct CreateRelationshipRequest {
    Uuid source_entity_type_id;
    Uuid target_entity_type_id;
    std::string relationship_type;
    std::string name;
    std::optional<std::string> foreign_key_field;
    std::optional<std::string> parent_side;
};
MORVEX_RECORD(CreateRelationshipRequest);

struct CreateCustomFieldTypeRequest {
    std::string name;
    std::optional<std::string> description;
    std::string base_type;
    std::optional<nlohmann::json> validation_rules;
    std::optional<nlohmann::json> display_config;
};
MORVEX_RECORD(CreateCustomFieldTypeRequest);

struct UpdateCustomFieldTypeRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> base_type;
    std::optional<nlohmann::json> validation_rules;
    std::optional<nlohmann::json> display_config;
};
MORVEX_RECORD(UpdateCustomFieldTypeRequest);

struct CreateBlueprintRequest {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> category;
    nlohmann::json manifest;
    std::optional<std::string> version;  // the handler stores "1.0" when none is given
};
MORVEX_RECORD(CreateBlueprintRequest);

struct UpdateBlueprintRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> category;
    std::optional<nlohmann::json> manifest;
    std::optional<std::string> version;
};
MORVEX_RECORD(UpdateBlueprintRequest);

struct ExportBlueprintRequest {
    std::vector<Uuid> entity_type_ids;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> category;
};
MORVEX_RECORD(ExportBlueprintRequest);

struct ExportBlueprintFromGroupRequest {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> category;
};
MORVEX_RECORD(ExportBlueprintFromGroupRequest);

}  // namespace orvel_backend::models
