#pragma once

// Building a seed: a portable copy of part of a user's schema (entity types
// with their field definitions and, unless schema-only, their rows; their
// groups, the relationships among them and the custom field types they use)
// in which everything is named, never identified by database id. A reference
// value that points into a type left out of the seed becomes a detached
// reference marker that keeps the target's type name, id and a label.
// Export only reads.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"
#include "entities/seed_records.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::seed_service {

using entity_type_service::UserId;

inline constexpr std::string_view kDetachedReferenceKey = "_detached_ref";

// The user's entity types by id.
using EntityTypesById = std::unordered_map<Uuid, models::EntityType>;
// Names of the entity types the seed carries.
using NameSet = std::unordered_set<std::string>;

struct RowKey {
    Uuid entity_type_id;
    Uuid row_id;
    friend bool operator==(const RowKey&, const RowKey&) = default;
};
struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const noexcept;
};
// Field values of the rows of detached target types, for the markers' labels.
using DetachedRows = std::unordered_map<RowKey, nlohmann::json, RowKeyHash>;

// What the seed reads of a relationship.
struct RelationshipRecord {
    Uuid source_entity_type_id;
    Uuid target_entity_type_id;
    std::string relationship_type;
    std::string name;
    std::optional<std::string> foreign_key_field;
    std::optional<std::string> parent_side;
};

// The seed (version 2) of the selected types, or of every type of the user
// when there is no selection or its entity_type_names is empty. Any failed
// listing fails the whole export; custom field types that cannot be read, are
// gone or are system types are left out silently.
Result<models::SeedExport> export_seed(const db::Pool& pool, UserId user,
                                       const std::optional<models::SeedSelection>& selection);

// Replaces, in one row's field values, every reference to a row of a type
// outside the selection by a marker; returns how many it replaced. Only a
// text that reads as a UUID is replaced: numbers, lists, existing markers and
// other texts stay as they are. The label is the target row's value of the
// field's reference_display_field when that is a text, else the id text.
std::uint32_t detach_references_for_seed(nlohmann::json& values,
                                         const models::entity_type::FieldDefinitions& fields,
                                         const EntityTypesById& types, const NameSet& selected,
                                         const DetachedRows& detached_rows);

// The relationship by type names when both of its types are selected.
std::optional<models::SeedRelationship> seed_relationship_for(const RelationshipRecord& relationship,
                                                              const EntityTypesById& types,
                                                              const NameSet& selected);

}  // namespace orvel_backend::services::seed_service
