#pragma once

// Blueprints: a manifest that describes entity types (by a ref of the
// manifest's own, never by id), the relationships between them, saved views
// and prompt templates; the stored blueprint row; and the request bodies of
// the blueprint routes.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/blueprint_entity_type.hpp"
#include "entities/definition_requests.hpp"
#include "entities/entity_row.hpp"
#include "workspace/prompt_template.hpp"

namespace orvel_backend::models {

struct BlueprintRelationship {
    std::string name;
    std::string source_ref;
    std::string target_ref;
    std::string relationship_type = "one_to_many";  // passed on unchecked; creation checks it
};
MORVEX_RECORD(BlueprintRelationship);

struct BlueprintSavedView {
    std::string entity_type_ref;
    std::string name;
    bool is_default = false;
    nlohmann::json config;  // required, null included; carried unchanged
};
MORVEX_RECORD(BlueprintSavedView);

struct BlueprintTemplate {
    std::string name;
    std::optional<std::string> description;
    std::string prompt_text;
    std::vector<std::string> input_entity_type_refs;
    std::optional<std::string> output_entity_type_ref;
    std::vector<OutputFieldMapping> output_field_mappings;
};
MORVEX_RECORD(BlueprintTemplate);

// Absent optional texts are left out when written; the four lists are always
// written.
struct BlueprintManifest {
    std::string name;
    std::optional<std::string> description;
    std::string version = "1.0";
    std::optional<std::string> icon;
    std::optional<std::string> category;
    std::vector<BlueprintEntityType> entity_types;
    std::vector<BlueprintRelationship> relationships;
    std::vector<BlueprintSavedView> saved_views;
    std::vector<BlueprintTemplate> templates;
};
MORVEX_RECORD(BlueprintManifest);

// Reads a stored or posted manifest; the error is the reader's text, which
// names the missing key or the kind found and expected. A manifest whose
// entity types repeat a ref is refused too: every later lookup of that ref
// would find only one of them, and the second pass of an application would
// write one entry's fields into another entry's type.
std::expected<BlueprintManifest, std::string> read_manifest(const nlohmann::json& value);
nlohmann::json manifest_json(const BlueprintManifest& manifest);

// A manifest field as an entity type's field definition, its reference ref
// resolved through `ids_by_ref` (a ref the map lacks leaves the field without
// a referenced type), and back, its referenced type named through
// `refs_by_id`. Target fields, custom types and formulas do not travel.
FieldDefinition to_field_definition(const BlueprintFieldDefinition& field,
                                    const std::unordered_map<std::string, Uuid>& ids_by_ref);
BlueprintFieldDefinition from_field_definition(const FieldDefinition& field,
                                               const std::unordered_map<Uuid, std::string>& refs_by_id);

// One row of orchestration_blueprints; system rows have no owner.
struct Blueprint {
    Uuid blueprint_id;
    std::optional<Uuid> user_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> category;
    nlohmann::json manifest;  // as stored, unknown keys included
    bool is_system = false;
    std::string version;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(Blueprint);

struct ApplyBlueprintRequest {
    std::optional<std::string> name_prefix;  // used as sent: blanks count, nothing is trimmed
};
MORVEX_RECORD(ApplyBlueprintRequest);

// The create, update and export bodies are in entities/definition_requests.hpp.

struct CreatedEntityType {
    Uuid entity_type_id;
    std::string name;      // as created, prefix included
    std::string ref_name;  // the entry's ref in the manifest
};
MORVEX_RECORD(CreatedEntityType);

struct BlueprintApplyResult {
    Uuid group_id;
    std::string group_name;
    std::vector<CreatedEntityType> entity_types_created;
    std::uint64_t relationships_created = 0;  // listed ones only, not those made from reference fields
    std::uint64_t views_created = 0;
    std::uint64_t templates_created = 0;
};
MORVEX_RECORD(BlueprintApplyResult);

}  // namespace orvel_backend::models
