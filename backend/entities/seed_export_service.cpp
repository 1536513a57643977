#include "entities/seed_export_service.hpp"

#include <fmt/format.h>

#include <vector>

#include "db/pool.hpp"
#include "entities/custom_field_type_service.hpp"
#include "entities/entity_row_service.hpp"

namespace orvel_backend::services::seed_service {
namespace {

using models::EntityType;
using models::entity_type::FieldDefinitions;
using nlohmann::json;

// A set that remembers the order in which its members first came, so that
// what the seed lists from it does not depend on hashing.
class OrderedIdSet {
public:
    void insert(const Uuid& id) {
        if (seen_.insert(id).second) ordered_.push_back(id);
    }
    bool contains(const Uuid& id) const { return seen_.contains(id); }
    const std::vector<Uuid>& items() const { return ordered_; }

private:
    std::unordered_set<Uuid> seen_;
    std::vector<Uuid> ordered_;
};

struct GroupRecord {
    Uuid group_id;
    models::SeedGroup seed;
};

// The user's groups by name.
Result<std::vector<GroupRecord>> list_groups(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT group_id, name, description, icon FROM entity_groups WHERE user_id = $1 ORDER BY name",
        user.value));
    std::vector<GroupRecord> groups;
    for (const auto& row : result.rows()) {
        groups.push_back(
            {TRY(row.uuid("group_id")),
             {TRY(row.text("name")), TRY(row.opt_text("description")), TRY(row.opt_text("icon"))}});
    }
    return groups;
}

// The user's relationships, newest first.
Result<std::vector<RelationshipRecord>> list_relationships(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT source_entity_type_id, target_entity_type_id, relationship_type, name, foreign_key_field, "
        "parent_side FROM custom_entity_relationships WHERE user_id = $1 ORDER BY created_at DESC",
        user.value));
    std::vector<RelationshipRecord> relationships;
    for (const auto& row : result.rows()) {
        relationships.push_back({TRY(row.uuid("source_entity_type_id")),
                                 TRY(row.uuid("target_entity_type_id")),
                                 TRY(row.text("relationship_type")), TRY(row.text("name")),
                                 TRY(row.opt_text("foreign_key_field")), TRY(row.opt_text("parent_side"))});
    }
    return relationships;
}

// Types outside the selection that selected types' reference fields point
// at: their rows give the detached markers their labels.
OrderedIdSet detached_target_types(const std::unordered_map<std::string, const EntityType*>& types_by_name,
                                   const EntityTypesById& types, const NameSet& selected) {
    OrderedIdSet targets;
    for (const auto& name : selected) {
        for (const auto& field : models::entity_type::parse_field_definitions_or_empty(types_by_name.at(name)->field_definitions)) {
            if (!field.reference_entity_type_id) continue;
            auto target = types.find(*field.reference_entity_type_id);
            if (target != types.end() && !selected.contains(target->second.name))
                targets.insert(*field.reference_entity_type_id);
        }
    }
    return targets;
}

Result<DetachedRows> read_detached_rows(const db::Pool& pool, UserId user, const OrderedIdSet& targets) {
    DetachedRows rows;
    for (const auto& type_id : targets.items()) {
        auto listed =
            TRY(entity_row_service::list_rows(pool, user, entity_type_service::EntityTypeId(type_id)));
        for (auto& row : listed) rows.insert_or_assign(RowKey{type_id, row.row_id}, std::move(row.data));
    }
    return rows;
}

// The user's own custom field types among the ids; system types travel with
// every schema, so a seed never carries them.
std::vector<models::SeedCustomFieldType> seed_custom_field_types(const db::Pool& pool, UserId user,
                                                                 const OrderedIdSet& ids) {
    std::vector<models::SeedCustomFieldType> seeds;
    for (const auto& id : ids.items()) {
        auto type =
            custom_field_type_service::get_field_type(pool, custom_field_type_service::FieldTypeId(id), user);
        if (!type || type->is_system) continue;
        seeds.push_back({std::move(type->name), std::move(type->description), std::move(type->base_type),
                         std::move(type->validation_rules), std::move(type->display_config)});
    }
    return seeds;
}

json detached_marker(const std::string& target_type, const std::string& target_id, const std::string& label) {
    return json{{std::string(kDetachedReferenceKey),
                 {{"target_type", target_type}, {"target_id", target_id}, {"label", label}}}};
}

// The target row's display value when it is a text, else the id text.
std::string detached_label(const models::FieldDefinition& field, const DetachedRows& detached_rows,
                           const RowKey& target, const std::string& id_text) {
    if (!field.reference_display_field) return id_text;
    auto row = detached_rows.find(target);
    if (row == detached_rows.end() || !row->second.is_object()) return id_text;
    auto display = row->second.find(*field.reference_display_field);
    if (display == row->second.end() || !display->is_string()) return id_text;
    return display->get<std::string>();
}

// The groups that selected types belong to, in listing order.
std::vector<models::SeedGroup> groups_in_use(const std::vector<GroupRecord>& groups,
                                             const std::vector<EntityType>& listed, const NameSet& selected) {
    OrderedIdSet used;
    for (const auto& type : listed)
        if (selected.contains(type.name) && type.group_id) used.insert(*type.group_id);
    std::vector<models::SeedGroup> seeds;
    for (const auto& group : groups)
        if (used.contains(group.group_id)) seeds.push_back(group.seed);
    return seeds;
}

struct ExportedRows {
    std::vector<json> values;
    std::uint32_t detached_count = 0;
};

// The type's rows, newest first, each with its references out of the
// selection detached.
Result<ExportedRows> exported_rows(const db::Pool& pool, UserId user, const EntityType& type,
                                   const FieldDefinitions& fields, const EntityTypesById& types,
                                   const NameSet& selected, const DetachedRows& detached_rows) {
    auto rows = TRY(
        entity_row_service::list_rows(pool, user, entity_type_service::EntityTypeId(type.entity_type_id)));
    ExportedRows exported;
    exported.values.reserve(rows.size());
    for (auto& row : rows) {
        exported.detached_count +=
            detach_references_for_seed(row.data, fields, types, selected, detached_rows);
        exported.values.push_back(std::move(row.data));
    }
    return exported;
}

}  // namespace

std::size_t RowKeyHash::operator()(const RowKey& key) const noexcept {
    std::hash<Uuid> hash;
    return hash(key.entity_type_id) * 31 ^ hash(key.row_id);
}

std::uint32_t detach_references_for_seed(json& values, const FieldDefinitions& fields,
                                         const EntityTypesById& types, const NameSet& selected,
                                         const DetachedRows& detached_rows) {
    if (!values.is_object()) return 0;
    // Noted first and applied after, so every field sees the row as it was read.
    std::vector<std::pair<std::string, json>> replacements;
    for (const auto& field : fields) {
        if (!field.reference_entity_type_id) continue;
        auto target_type = types.find(*field.reference_entity_type_id);
        if (target_type == types.end() || selected.contains(target_type->second.name)) continue;
        auto value = values.find(field.name);
        if (value == values.end() || !value->is_string()) continue;
        const auto& id_text = value->get_ref<const std::string&>();
        auto row_id = Uuid::parse(id_text);
        if (!row_id) continue;
        auto label = detached_label(field, detached_rows, {target_type->first, *row_id}, id_text);
        replacements.emplace_back(field.name, detached_marker(target_type->second.name, id_text, label));
    }
    for (auto& [name, marker] : replacements) values[name] = std::move(marker);
    return static_cast<std::uint32_t>(replacements.size());
}

std::optional<models::SeedRelationship> seed_relationship_for(const RelationshipRecord& relationship,
                                                              const EntityTypesById& types,
                                                              const NameSet& selected) {
    auto source = types.find(relationship.source_entity_type_id);
    auto target = types.find(relationship.target_entity_type_id);
    if (source == types.end() || target == types.end()) return std::nullopt;
    if (!selected.contains(source->second.name) || !selected.contains(target->second.name))
        return std::nullopt;
    return models::SeedRelationship{source->second.name,
                                    target->second.name,
                                    relationship.relationship_type,
                                    relationship.name,
                                    relationship.foreign_key_field,
                                    relationship.parent_side};
}

Result<models::SeedExport> export_seed(const db::Pool& pool, UserId user,
                                       const std::optional<models::SeedSelection>& selection) {
    auto listed = TRY(entity_type_service::list_entity_types_with_counts(pool, user));
    EntityTypesById types;
    std::unordered_map<std::string, const EntityType*> types_by_name;
    for (const auto& type : listed) {
        types.insert_or_assign(type.entity_type_id, type);
        types_by_name.insert_or_assign(type.name, &type);
    }

    bool is_selective = selection && !selection->entity_type_names.empty();
    NameSet selected;
    if (is_selective) {
        for (const auto& name : selection->entity_type_names)
            if (types_by_name.contains(name)) selected.insert(name);
    } else {
        for (const auto& type : listed) selected.insert(type.name);
    }
    NameSet schema_only;
    if (selection)
        schema_only.insert(selection->schema_only_names.begin(), selection->schema_only_names.end());

    auto detached_rows =
        TRY(read_detached_rows(pool, user, detached_target_types(types_by_name, types, selected)));

    models::SeedExport seed;
    auto groups = TRY(list_groups(pool, user));
    std::unordered_map<Uuid, std::string> group_names;
    for (const auto& group : groups) group_names.insert_or_assign(group.group_id, group.seed.name);
    seed.groups = groups_in_use(groups, listed, selected);

    OrderedIdSet custom_type_ids;
    std::uint32_t detached_count = 0;
    for (const auto& type : listed) {
        if (!selected.contains(type.name)) continue;
        auto fields = models::entity_type::parse_field_definitions_or_empty(type.field_definitions);
        for (const auto& field : fields)
            if (field.custom_type_id) custom_type_ids.insert(*field.custom_type_id);

        models::SeedEntityType entity_type{
            type.name, type.description, type.field_definitions, std::nullopt, {}};
        if (type.group_id) {
            if (auto group = group_names.find(*type.group_id); group != group_names.end())
                entity_type.group_name = group->second;
        }
        if (!schema_only.contains(type.name)) {
            auto rows = TRY(exported_rows(pool, user, type, fields, types, selected, detached_rows));
            entity_type.rows = std::move(rows.values);
            detached_count += rows.detached_count;
        }
        seed.entity_types.push_back(std::move(entity_type));
    }

    auto relationships = TRY(list_relationships(pool, user));
    for (const auto& relationship : relationships)
        if (auto seed_relationship = seed_relationship_for(relationship, types, selected))
            seed.relationships.push_back(std::move(*seed_relationship));

    seed.custom_field_types = seed_custom_field_types(pool, user, custom_type_ids);

    if (is_selective)
        seed.selection = models::SeedSelectionMeta{selection->entity_type_names, selection->schema_only_names,
                                                   detached_count};
    return seed;
}

}  // namespace orvel_backend::services::seed_service
