#include "entities/seed_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(SeedGroup,
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon))

MORVEX_RECORD_FIELDS(SeedEntityType,
    required("name", &R::name),
    optional("description", &R::description),
    required("field_definitions", &R::field_definitions),
    optional("group_name", &R::group_name),
    required("rows", &R::rows))

MORVEX_RECORD_FIELDS(SeedRelationship,
    required("source_entity_type_name", &R::source_entity_type_name),
    required("target_entity_type_name", &R::target_entity_type_name),
    required("relationship_type", &R::relationship_type),
    required("name", &R::name),
    optional("foreign_key_field", &R::foreign_key_field),
    optional("parent_side", &R::parent_side))

MORVEX_RECORD_FIELDS(SeedCustomFieldType,
    required("name", &R::name),
    optional("description", &R::description),
    required("base_type", &R::base_type),
    required("validation_rules", &R::validation_rules),
    required("display_config", &R::display_config))

MORVEX_RECORD_FIELDS(SeedSelectionMeta,
    required("entity_type_names", &R::entity_type_names),
    required("schema_only_names", &R::schema_only_names),
    required("detached_reference_count", &R::detached_reference_count))

MORVEX_RECORD_FIELDS(SeedExport,
    required("version", &R::version),
    required("groups", &R::groups),
    required("entity_types", &R::entity_types),
    required("relationships", &R::relationships),
    defaulted("custom_field_types", &R::custom_field_types).omit_when_empty(),
    optional("selection", &R::selection).omit_when_absent())

MORVEX_RECORD_FIELDS(SeedSelection,
    defaulted("entity_type_names", &R::entity_type_names),
    defaulted("schema_only_names", &R::schema_only_names))

// clang-format on

}  // namespace orvel_backend::models
