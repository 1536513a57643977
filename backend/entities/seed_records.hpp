#pragma once

// The seed document: a portable copy of part of a workspace's definitions in
// which every cross-reference is made by name, never by database id. Export
// builds it, import applies it; both go through these plain records.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orvel_backend::models {

inline constexpr std::uint32_t kSeedDocumentVersion = 2;

struct SeedGroup {
    std::string name;  // entity types refer to their group by this name
    std::optional<std::string> description;
    std::optional<std::string> icon;
};
MORVEX_RECORD(SeedGroup);

struct SeedEntityType {
    std::string name;  // relationships refer to entity types by this name
    std::optional<std::string> description;
    nlohmann::json field_definitions;  // as the type stores them: an array of field definitions
    std::optional<std::string> group_name;
    // Each element is one row's field-value object; empty for a type exported
    // without its rows.
    std::vector<nlohmann::json> rows;
};
MORVEX_RECORD(SeedEntityType);

struct SeedRelationship {
    std::string source_entity_type_name;
    std::string target_entity_type_name;
    std::string relationship_type;  // "one_to_one", "one_to_many" or "many_to_many"
    std::string name;
    std::optional<std::string> foreign_key_field;
    std::optional<std::string> parent_side;  // "source", "target", or none without hierarchy
};
MORVEX_RECORD(SeedRelationship);

struct SeedCustomFieldType {
    std::string name;
    std::optional<std::string> description;
    std::string base_type;
    nlohmann::json validation_rules;
    nlohmann::json display_config;
};
MORVEX_RECORD(SeedCustomFieldType);

// Which selection produced a document.
struct SeedSelectionMeta {
    std::vector<std::string> entity_type_names;
    std::vector<std::string> schema_only_names;  // selected types whose rows were not exported
    std::uint32_t detached_reference_count = 0;
};
MORVEX_RECORD(SeedSelectionMeta);

struct SeedExport {
    std::uint32_t version = kSeedDocumentVersion;
    std::vector<SeedGroup> groups;
    std::vector<SeedEntityType> entity_types;
    std::vector<SeedRelationship> relationships;
    std::vector<SeedCustomFieldType> custom_field_types;  // left out of the text when empty
    std::optional<SeedSelectionMeta> selection;           // left out of the text when none
};
MORVEX_RECORD(SeedExport);

// The request of a selective export.
struct SeedSelection {
    std::vector<std::string> entity_type_names;
    std::vector<std::string> schema_only_names;
};
MORVEX_RECORD(SeedSelection);

}  // namespace orvel_backend::models
