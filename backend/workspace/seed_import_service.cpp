#include "workspace/seed_import_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/record_codec.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "workspace/entity_group_service.hpp"

namespace orvel_backend::models {

// clang-format off
MORVEX_ENUM_VALUES(SeedImportMode,
    {Merge, "merge"}, {SkipDuplicates, "skip_duplicates"}, {Replace, "replace"})

MORVEX_RECORD_FIELDS(SeedImportResult,
    required("groups_created", &R::groups_created),
    required("entity_types_created", &R::entity_types_created),
    required("entity_types_merged", &R::entity_types_merged),
    required("rows_created", &R::rows_created),
    required("rows_updated", &R::rows_updated),
    required("rows_skipped", &R::rows_skipped),
    required("relationships_created", &R::relationships_created),
    required("custom_field_types_created", &R::custom_field_types_created),
    required("warnings", &R::warnings))
// clang-format on

}  // namespace orvel_backend::models

namespace orvel_backend::services::seed_service {
namespace {

using models::SeedImportMode;
using models::SeedImportResult;
using FieldDefinitions = models::entity_type::FieldDefinitions;

constexpr std::string_view kRowSource = "seed";
constexpr std::string_view kDetachedReferenceKey = "_detached_ref";
// The keys of a field definition that decide whether two schemas match.
constexpr std::array<std::string_view, 8> kSchemaKeys = {
    "name",       "field_type",    "required", "options", "reference_entity_type_id", "reference_cardinality",
    "validation", "custom_type_id"};

struct Lookups {
    std::unordered_map<std::string, Uuid> groups;
    std::unordered_map<std::string, nlohmann::json> field_definitions;
    std::unordered_map<std::string, Uuid> entity_types;
};

std::vector<nlohmann::json> schema_of(const nlohmann::json& definitions) {
    std::vector<nlohmann::json> schema;
    if (!definitions.is_array()) return schema;
    for (const auto& element : definitions) {
        auto kept = nlohmann::json::object();
        if (element.is_object()) {
            for (auto key : kSchemaKeys)
                if (auto found = element.find(key); found != element.end()) kept[std::string(key)] = *found;
        }
        schema.push_back(std::move(kept));
    }
    return schema;
}

std::optional<std::vector<std::string>> match_key_values(const nlohmann::json& row,
                                                         const std::vector<std::string>& names) {
    std::vector<std::string> key;
    for (const auto& name : names) {
        const nlohmann::json* value = nullptr;
        if (row.is_object())
            if (auto found = row.find(name); found != row.end()) value = &*found;
        auto text = value_key_text(value);
        if (!text) return std::nullopt;
        key.push_back(std::move(*text));
    }
    return key;
}

nlohmann::json clear_detached_references(nlohmann::json row, const FieldDefinitions& fields) {
    if (!row.is_object()) return row;
    for (const auto& field : fields) {
        if (!field.reference_entity_type_id) continue;
        auto found = row.find(field.name);
        if (found != row.end() && found->is_object() && found->contains(kDetachedReferenceKey))
            *found = nullptr;
    }
    return row;
}

Result<std::vector<models::EntityRow>> stored_rows(const db::Pool& pool, UserId user,
                                                   const models::EntityType& entity_type) {
    return entity_row_service::list_rows(pool, user, EntityTypeId(entity_type.entity_type_id));
}

Result<std::uint64_t> create_rows(const db::Pool& pool, UserId user, const models::EntityType& entity_type,
                                  const std::vector<nlohmann::json>& rows) {
    if (rows.empty()) return std::uint64_t{0};
    return entity_row_service::create_rows_bulk(pool, user, EntityTypeId(entity_type.entity_type_id), rows,
                                                kRowSource);
}

Result<models::RowImportCounts> skip_duplicates(const db::Pool& pool, UserId user,
                                                const models::EntityType& entity_type,
                                                const FieldDefinitions& fields,
                                                const std::vector<nlohmann::json>& rows) {
    std::unordered_set<std::string> seen;
    for (const auto& row : TRY(stored_rows(pool, user, entity_type)))
        seen.insert(row_fingerprint(row.data, fields));
    models::RowImportCounts counts;
    std::vector<nlohmann::json> to_create;
    for (const auto& row : rows) {
        if (!seen.insert(row_fingerprint(row, fields)).second) {
            ++counts.skipped;
            continue;
        }
        to_create.push_back(row);
    }
    counts.created = TRY(create_rows(pool, user, entity_type, to_create));
    return counts;
}

Result<models::RowImportCounts> merge_by_match_key(const db::Pool& pool, UserId user,
                                                   const models::EntityType& entity_type,
                                                   const FieldDefinitions& fields,
                                                   const std::vector<nlohmann::json>& rows) {
    const auto& names = *entity_type.match_key_fields;
    std::map<std::vector<std::string>, Uuid> stored;
    // Newest first: the newest row of a key keeps it.
    for (const auto& row : TRY(stored_rows(pool, user, entity_type)))
        if (auto key = match_key_values(row.data, names)) stored.emplace(std::move(*key), row.row_id);

    std::vector<nlohmann::json> to_create;
    std::map<std::vector<std::string>, std::size_t> created_keys;
    std::vector<std::pair<Uuid, nlohmann::json>> updates;
    for (const auto& row : rows) {
        auto key = match_key_values(row, names);
        if (!key) {
            to_create.push_back(row);
        } else if (auto match = stored.find(*key); match != stored.end()) {
            updates.emplace_back(match->second, row);
        } else if (auto earlier = created_keys.find(*key); earlier != created_keys.end()) {
            to_create[earlier->second] = row;  // the later seed row wins
        } else {
            created_keys.emplace(std::move(*key), to_create.size());
            to_create.push_back(row);
        }
    }
    models::RowImportCounts counts;
    counts.created = TRY(create_rows(pool, user, entity_type, to_create));
    for (auto& [row_id, row] : updates) {
        models::UpdateEntityRowRequest update;
        update.data = clear_detached_references(std::move(row), fields);
        TRY(entity_row_service::update_row(pool, user, RowId(row_id), update));
        ++counts.updated;
    }
    return counts;
}

Result<void> delete_rows(const db::Pool& pool, UserId user, const models::EntityType& entity_type) {
    auto connection = TRY(pool.acquire());
    if (entity_type.table_name) {
        TRY(connection->execute(
            fmt::format("DELETE FROM {} WHERE user_id = $1", db::quote_ident(*entity_type.table_name)),
            user.value));
    } else {
        TRY(connection->execute("DELETE FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2",
                                entity_type.entity_type_id, user.value));
    }
    return {};
}

Result<void> import_custom_field_types(const db::Pool& pool, UserId user, const models::SeedExport& bundle,
                                       SeedImportResult& result) {
    auto connection = TRY(pool.acquire());
    auto taken_rows = TRY(connection->execute(
        "SELECT name FROM custom_field_types WHERE user_id = $1 OR is_system = true", user.value));
    std::unordered_set<std::string> taken;
    for (const auto& row : taken_rows.rows()) taken.insert(TRY(row.text("name")));
    for (const auto& type : bundle.custom_field_types) {
        if (taken.contains(type.name)) {
            result.warnings.push_back(
                fmt::format("Custom field type '{}' already exists, skipping", type.name));
            continue;
        }
        TRY(
            connection->execute("INSERT INTO custom_field_types (user_id, name, description, base_type, "
                                "validation_rules, display_config) "
                                "VALUES ($1, $2, $3, $4, $5::jsonb, $6::jsonb)",
                                user.value, type.name, type.description, type.base_type,
                                type.validation_rules, type.display_config));
        ++result.custom_field_types_created;
    }
    return {};
}

Result<void> import_groups(const db::Pool& pool, UserId user, const models::SeedExport& bundle,
                           Lookups& lookups, SeedImportResult& result) {
    for (const auto& group : TRY(entity_group_service::list_groups(pool, user)))
        lookups.groups[group.name] = group.group_id;
    for (const auto& group : bundle.groups) {
        if (lookups.groups.contains(group.name)) {
            result.warnings.push_back(fmt::format("Group '{}' already exists, skipping", group.name));
            continue;
        }
        auto created = TRY(entity_group_service::create_group(
            pool, user,
            models::CreateEntityGroupRequest{group.name, group.description, group.icon, std::nullopt}));
        lookups.groups[group.name] = created.group_id;
        ++result.groups_created;
    }
    return {};
}

void add_counts(SeedImportResult& result, const models::RowImportCounts& counts) {
    result.rows_created += counts.created;
    result.rows_updated += counts.updated;
    result.rows_skipped += counts.skipped;
}

Result<void> merge_entity_type(const db::Pool& pool, UserId user, const models::SeedEntityType& carried,
                               Lookups& lookups, SeedImportMode mode, SeedImportResult& result) {
    const auto& stored = lookups.field_definitions.at(carried.name);
    if (!field_definitions_match(stored, carried.field_definitions)) {
        result.warnings.push_back(fmt::format(
            "Entity type '{}' already exists with a different schema \u2014 skipped ({} rows not imported)",
            carried.name, carried.rows.size()));
        return {};
    }
    ++result.entity_types_merged;
    if (carried.rows.empty()) {
        result.warnings.push_back(fmt::format(
            "Entity type '{}' already exists with matching schema \u2014 no rows in seed", carried.name));
        return {};
    }
    auto type = TRY(entity_type_service::get_entity_type(
        pool, user, EntityTypeId(lookups.entity_types.at(carried.name))));
    auto counts = import_seed_rows(pool, user, type, carried.rows, mode);
    if (!counts)
        return std::unexpected(AppError::bad_request(
            fmt::format("Failed to merge rows into '{}': {}", carried.name, counts.error().fmt())));
    add_counts(result, *counts);
    result.warnings.push_back(fmt::format(
        "Entity type '{}' already exists with matching schema \u2014 {} created, {} updated, {} skipped",
        carried.name, counts->created, counts->updated, counts->skipped));
    return {};
}

Result<void> create_entity_type(const db::Pool& pool, UserId user, const models::SeedEntityType& carried,
                                Lookups& lookups, SeedImportMode mode, SeedImportResult& result) {
    std::optional<Uuid> group_id;
    if (carried.group_name)
        if (auto group = lookups.groups.find(*carried.group_name); group != lookups.groups.end())
            group_id = group->second;
    auto type = TRY(entity_type_service::create_entity_type(
        pool, user,
        models::CreateEntityTypeRequest{carried.name, carried.description, carried.field_definitions},
        group_id));
    lookups.entity_types[carried.name] = type.entity_type_id;
    ++result.entity_types_created;
    if (carried.rows.empty()) return {};
    auto counts = import_seed_rows(pool, user, type, carried.rows, mode);
    if (!counts)
        return std::unexpected(AppError::bad_request(
            fmt::format("Failed to import rows for '{}': {}", carried.name, counts.error().fmt())));
    add_counts(result, *counts);
    return {};
}

Result<void> import_entity_types(const db::Pool& pool, UserId user, const models::SeedExport& bundle,
                                 Lookups& lookups, SeedImportMode mode, SeedImportResult& result) {
    for (auto& type : TRY(entity_type_service::list_entity_types_with_counts(pool, user))) {
        lookups.entity_types[type.name] = type.entity_type_id;
        lookups.field_definitions[type.name] = std::move(type.field_definitions);
    }
    for (const auto& carried : bundle.entity_types) {
        if (lookups.field_definitions.contains(carried.name))
            TRY(merge_entity_type(pool, user, carried, lookups, mode, result));
        else
            TRY(create_entity_type(pool, user, carried, lookups, mode, result));
    }
    return {};
}

Result<void> import_relationships(const db::Pool& pool, UserId user, const models::SeedExport& bundle,
                                  const Lookups& lookups, SeedImportResult& result) {
    auto connection = TRY(pool.acquire());
    for (const auto& relationship : bundle.relationships) {
        auto source = lookups.entity_types.find(relationship.source_entity_type_name);
        if (source == lookups.entity_types.end()) {
            result.warnings.push_back(fmt::format("Relationship '{}': source type '{}' not found, skipping",
                                                  relationship.name, relationship.source_entity_type_name));
            continue;
        }
        auto target = lookups.entity_types.find(relationship.target_entity_type_name);
        if (target == lookups.entity_types.end()) {
            result.warnings.push_back(fmt::format("Relationship '{}': target type '{}' not found, skipping",
                                                  relationship.name, relationship.target_entity_type_name));
            continue;
        }
        const auto& type = relationship.relationship_type;
        if (type != "one_to_one" && type != "one_to_many" && type != "many_to_many")
            return std::unexpected(AppError::bad_request(
                "relationship_type must be 'one_to_one', 'one_to_many', or 'many_to_many'"));
        // A second import of the same bundle must not double the relationship.
        auto existing = TRY(connection->query_opt(
            "SELECT 1 FROM custom_entity_relationships "
            "WHERE user_id = $1 AND source_entity_type_id = $2 AND target_entity_type_id = $3 AND name = $4",
            user.value, source->second, target->second, relationship.name));
        if (existing) {
            result.warnings.push_back(
                fmt::format("Relationship '{}' already exists, skipping", relationship.name));
            continue;
        }
        TRY(connection->execute(
            "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
            "relationship_type, name, foreign_key_field, parent_side) VALUES ($1, $2, $3, $4, $5, $6, $7)",
            user.value, source->second, target->second, type, relationship.name,
            relationship.foreign_key_field, relationship.parent_side));
        ++result.relationships_created;
    }
    return {};
}

}  // namespace

std::optional<std::string> value_key_text(const nlohmann::json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) {
        auto trimmed = text::trim(value->get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return std::string(trimmed);
    }
    return value->dump();
}

std::string row_fingerprint(const nlohmann::json& row, const FieldDefinitions& fields) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& field : fields) {
        if (field.default_column.value_or(false)) continue;
        const nlohmann::json* value = nullptr;
        if (row.is_object())
            if (auto found = row.find(field.name); found != row.end()) value = &*found;
        pairs.emplace_back(field.name, value_key_text(value).value_or(std::string(1, '\0')));
    }
    std::ranges::sort(pairs);
    auto array = nlohmann::json::array();
    for (auto& [name, text] : pairs) array.push_back({std::move(name), std::move(text)});
    return array.dump();
}

bool field_definitions_match(const nlohmann::json& stored, const nlohmann::json& carried) {
    return schema_of(stored) == schema_of(carried);
}

Result<models::RowImportCounts> import_seed_rows(const db::Pool& pool, UserId user,
                                                 const models::EntityType& entity_type,
                                                 const std::vector<nlohmann::json>& rows,
                                                 SeedImportMode mode) {
    if (rows.empty()) return models::RowImportCounts{};
    auto fields = models::entity_type::parse_field_definitions_or_empty(entity_type.field_definitions);
    switch (mode) {
        case SeedImportMode::Replace: {
            TRY(delete_rows(pool, user, entity_type));
            models::RowImportCounts counts;
            counts.created = TRY(create_rows(pool, user, entity_type, rows));
            return counts;
        }
        case SeedImportMode::Merge:
            if (entity_type.match_key_fields && !entity_type.match_key_fields->empty())
                return merge_by_match_key(pool, user, entity_type, fields, rows);
            return skip_duplicates(pool, user, entity_type, fields, rows);
        case SeedImportMode::SkipDuplicates:
            break;
    }
    return skip_duplicates(pool, user, entity_type, fields, rows);
}

Result<SeedImportResult> import_seed(const db::Pool& pool, UserId user, const models::SeedExport& bundle,
                                     SeedImportMode mode) {
    if (bundle.version != 1 && bundle.version != 2)
        return std::unexpected(AppError::bad_request(
            fmt::format("Unsupported seed version: {}. Expected 1 or 2.", bundle.version)));
    SeedImportResult result;
    Lookups lookups;
    TRY(import_custom_field_types(pool, user, bundle, result));
    TRY(import_groups(pool, user, bundle, lookups, result));
    TRY(import_entity_types(pool, user, bundle, lookups, mode, result));
    TRY(import_relationships(pool, user, bundle, lookups, result));
    return result;
}

}  // namespace orvel_backend::services::seed_service
