#include "workspace/blueprint.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(BlueprintRelationship,
    required("name", &R::name),
    required("source_ref", &R::source_ref),
    required("target_ref", &R::target_ref),
    defaulted("relationship_type", &R::relationship_type, std::string("one_to_many")))

MORVEX_RECORD_FIELDS(BlueprintSavedView,
    required("entity_type_ref", &R::entity_type_ref),
    required("name", &R::name),
    defaulted("is_default", &R::is_default, false),
    required("config", &R::config))

MORVEX_RECORD_FIELDS(BlueprintTemplate,
    required("name", &R::name),
    optional("description", &R::description).omit_when_absent(),
    required("prompt_text", &R::prompt_text),
    defaulted("input_entity_type_refs", &R::input_entity_type_refs),
    optional("output_entity_type_ref", &R::output_entity_type_ref).omit_when_absent(),
    defaulted("output_field_mappings", &R::output_field_mappings))

MORVEX_RECORD_FIELDS(BlueprintManifest,
    required("name", &R::name),
    optional("description", &R::description).omit_when_absent(),
    defaulted("version", &R::version, std::string("1.0")),
    optional("icon", &R::icon).omit_when_absent(),
    optional("category", &R::category).omit_when_absent(),
    defaulted("entity_types", &R::entity_types),
    defaulted("relationships", &R::relationships),
    defaulted("saved_views", &R::saved_views),
    defaulted("templates", &R::templates))

MORVEX_RECORD_FIELDS(Blueprint,
    required("blueprint_id", &R::blueprint_id),
    optional("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    optional("icon", &R::icon),
    optional("category", &R::category),
    required("manifest", &R::manifest),
    required("is_system", &R::is_system),
    required("version", &R::version),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

// An empty array stands for an empty object.
MORVEX_RECORD_FIELDS(ApplyBlueprintRequest,
    optional("name_prefix", &R::name_prefix).omit_when_absent())

MORVEX_RECORD_FIELDS(CreatedEntityType,
    required("entity_type_id", &R::entity_type_id),
    required("name", &R::name),
    required("ref_name", &R::ref_name))

MORVEX_RECORD_FIELDS(BlueprintApplyResult,
    required("group_id", &R::group_id),
    required("group_name", &R::group_name),
    required("entity_types_created", &R::entity_types_created),
    required("relationships_created", &R::relationships_created),
    required("views_created", &R::views_created),
    required("templates_created", &R::templates_created))

// clang-format on

std::expected<BlueprintManifest, std::string> read_manifest(const nlohmann::json& value) {
    auto manifest = record::read<BlueprintManifest>(value.dump());
    if (!manifest) return std::unexpected(manifest.error().message());
    std::unordered_set<std::string> refs;
    for (const auto& entity_type : manifest->entity_types) {
        if (!refs.insert(entity_type.ref).second)
            return std::unexpected(
                fmt::format("entity type ref '{}' is used more than once", entity_type.ref));
    }
    return std::move(*manifest);
}

FieldDefinition to_field_definition(const BlueprintFieldDefinition& field,
                                    const std::unordered_map<std::string, Uuid>& ids_by_ref) {
    FieldDefinition definition;
    definition.name = field.name;
    definition.field_type = field.field_type;
    definition.required = field.required;
    definition.options = field.options;
    definition.allow_new_options = field.allow_new_options;
    definition.auto_id = field.auto_id;
    if (field.reference_entity_type_ref) {
        if (auto found = ids_by_ref.find(*field.reference_entity_type_ref); found != ids_by_ref.end())
            definition.reference_entity_type_id = found->second;
    }
    definition.reference_cardinality = field.reference_cardinality;
    definition.reference_display_field = field.reference_display_field;
    definition.reference_parent_side = field.reference_parent_side;
    definition.instruction = field.instruction;
    definition.validation = field.validation;
    definition.default_column = field.default_column;
    definition.visible_when = field.visible_when;
    definition.display_format = field.display_format;
    return definition;
}

BlueprintFieldDefinition from_field_definition(const FieldDefinition& definition,
                                               const std::unordered_map<Uuid, std::string>& refs_by_id) {
    BlueprintFieldDefinition field;
    field.name = definition.name;
    field.field_type = definition.field_type;
    field.required = definition.required;
    field.options = definition.options;
    field.allow_new_options = definition.allow_new_options;
    field.auto_id = definition.auto_id;
    if (definition.reference_entity_type_id) {
        if (auto found = refs_by_id.find(*definition.reference_entity_type_id); found != refs_by_id.end())
            field.reference_entity_type_ref = found->second;
    }
    field.reference_cardinality = definition.reference_cardinality;
    field.reference_display_field = definition.reference_display_field;
    field.reference_parent_side = definition.reference_parent_side;
    field.instruction = definition.instruction;
    field.validation = definition.validation;
    field.default_column = definition.default_column;
    field.visible_when = definition.visible_when;
    field.display_format = definition.display_format;
    return field;
}

nlohmann::json manifest_json(const BlueprintManifest& manifest) {
    // Our own writer's output is well-formed, so the parse cannot fail.
    return nlohmann::json::parse(record::write(manifest), nullptr, false);
}

}  // namespace orvel_backend::models
