#include "entities/definition_requests.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_STYLED_RECORD_FIELDS(UpdateEntityGroupRequest, record::kCompleteArray,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon))

MORVEX_STYLED_RECORD_FIELDS(CreateEntityGroupRequest, record::kCompleteArray,
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("source_blueprint_id", &R::source_blueprint_id))

MORVEX_STYLED_RECORD_FIELDS(CreateRelationshipRequest, record::kCompleteArray,
    required("source_entity_type_id", &R::source_entity_type_id),
    required("target_entity_type_id", &R::target_entity_type_id),
    required("relationship_type", &R::relationship_type),
    required("name", &R::name),
    optional("foreign_key_field", &R::foreign_key_field),
    optional("parent_side", &R::parent_side))

MORVEX_RECORD_FIELDS(CreateCustomFieldTypeRequest,
    required("name", &R::name),
    optional("description", &R::description),
    required("base_type", &R::base_type),
    optional("validation_rules", &R::validation_rules),
    optional("display_config", &R::display_config))

MORVEX_RECORD_FIELDS(UpdateCustomFieldTypeRequest,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("base_type", &R::base_type),
    optional("validation_rules", &R::validation_rules),
    optional("display_config", &R::display_config))

MORVEX_RECORD_FIELDS(CreateBlueprintRequest,
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("category", &R::category),
    required("manifest", &R::manifest),
    optional("version", &R::version))

MORVEX_RECORD_FIELDS(UpdateBlueprintRequest,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("category", &R::category),
    optional("manifest", &R::manifest),
    optional("version", &R::version))

MORVEX_RECORD_FIELDS(ExportBlueprintRequest,
    required("entity_type_ids", &R::entity_type_ids),
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("category", &R::category))

MORVEX_RECORD_FIELDS(ExportBlueprintFromGroupRequest,
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("category", &R::category))

// clang-format on

}  // namespace orvel_backend::models
