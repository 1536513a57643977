#include "workspace/blueprint_service.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <chrono>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/entity_relationship_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/entity_type_update.hpp"
#include "entities/query_builder.hpp"
#include "entities/saved_view_service.hpp"
#include "workspace/entity_group_service.hpp"
#include "workspace/relationship_service.hpp"
#include "workspace/template_service.hpp"

namespace orvel_backend::services::blueprint_service {
namespace {

using models::Blueprint;
using models::BlueprintManifest;
namespace qb = query_builder;

using IdsByRef = std::unordered_map<std::string, Uuid>;
using RefsById = std::unordered_map<Uuid, std::string>;

const std::string kColumns = fmt::format(
    "blueprint_id, user_id, name, description, icon, category, manifest, is_system, version, "
    "{} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

models::UtcTime utc_time(std::int64_t micros) {
    return models::UtcTime(std::chrono::microseconds(micros));
}

Result<Blueprint> blueprint_from_row(const db::Row& row) {
    Blueprint blueprint;
    blueprint.blueprint_id = TRY(row.uuid("blueprint_id"));
    blueprint.user_id = TRY(row.opt_uuid("user_id"));
    blueprint.name = TRY(row.text("name"));
    blueprint.description = TRY(row.opt_text("description"));
    blueprint.icon = TRY(row.opt_text("icon"));
    blueprint.category = TRY(row.opt_text("category"));
    blueprint.manifest = TRY(row.json("manifest"));
    blueprint.is_system = TRY(row.boolean("is_system"));
    blueprint.version = TRY(row.text("version"));
    blueprint.created_at = utc_time(TRY(row.int64("created_at")));
    blueprint.updated_at = utc_time(TRY(row.int64("updated_at")));
    return blueprint;
}

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

Result<void> check_manifest(const nlohmann::json& manifest) {
    if (auto read = models::read_manifest(manifest); !read)
        return std::unexpected(AppError::bad_request("Invalid manifest: " + read.error()));
    return {};
}

Result<Blueprint> insert_blueprint(db::Connection& connection, UserId user,
                                   const models::CreateBlueprintRequest& request) {
    TRY(check_manifest(request.manifest));
    auto row = TRY(connection.query_one(
        fmt::format(
            "INSERT INTO orchestration_blueprints (user_id, name, description, icon, category, manifest, "
            "version) VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7) RETURNING {}",
            kColumns),
        user.value, request.name, request.description, request.icon, request.category, request.manifest,
        request.version.value_or("1.0")));
    return blueprint_from_row(row);
}

// --- applying ------------------------------------------------------------------------

std::string prefixed(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + " " + name;
}

std::string entity_view_context(const Uuid& entity_type_id) {
    return std::string(kEntityViewContextPrefix) + entity_type_id.to_string();
}

AppError unknown_ref(std::string_view kind, const std::string& name, std::string_view what,
                     const std::string& ref) {
    return AppError::bad_request(fmt::format("{} '{}' references unknown {} '{}'", kind, name, what, ref));
}

// Every ref outside the field definitions must name an entry: checked before
// anything is written, in the order application would meet them.
Result<void> check_refs(const BlueprintManifest& manifest) {
    std::unordered_set<std::string> refs;
    for (const auto& entity_type : manifest.entity_types) refs.insert(entity_type.ref);
    auto known = [&](const std::string& ref) { return refs.contains(ref); };
    for (const auto& relationship : manifest.relationships) {
        if (!known(relationship.source_ref))
            return std::unexpected(
                unknown_ref("Relationship", relationship.name, "source_ref", relationship.source_ref));
        if (!known(relationship.target_ref))
            return std::unexpected(
                unknown_ref("Relationship", relationship.name, "target_ref", relationship.target_ref));
    }
    for (const auto& view : manifest.saved_views) {
        if (!known(view.entity_type_ref))
            return std::unexpected(
                unknown_ref("Saved view", view.name, "entity_type_ref", view.entity_type_ref));
    }
    for (const auto& template_entry : manifest.templates) {
        for (const auto& ref : template_entry.input_entity_type_refs)
            if (!known(ref))
                return std::unexpected(unknown_ref("Template", template_entry.name, "input ref", ref));
        const auto& output = template_entry.output_entity_type_ref;
        if (output && !known(*output))
            return std::unexpected(unknown_ref("Template", template_entry.name, "output ref", *output));
    }
    return {};
}

nlohmann::json field_definitions_for(const models::BlueprintEntityType& entry, const IdsByRef& ids_by_ref) {
    models::entity_type::FieldDefinitions fields;
    for (const auto& field : entry.field_definitions)
        fields.push_back(models::to_field_definition(field, ids_by_ref));
    return models::entity_type::field_definitions_to_json(fields);
}

bool has_reference_ref(const models::BlueprintEntityType& entry) {
    return std::ranges::any_of(entry.field_definitions,
                               [](const auto& field) { return field.reference_entity_type_ref.has_value(); });
}

// The second pass: with every entry created, references to the entry itself
// and to later entries resolve too. Each entry's fields go to the type made
// from that same entry.
Result<void> resolve_references(db::Tx& tx, UserId user, const BlueprintManifest& manifest,
                                const std::vector<Uuid>& created_ids, const IdsByRef& ids_by_ref) {
    for (std::size_t index = 0; index < manifest.entity_types.size(); ++index) {
        const auto& entry = manifest.entity_types[index];
        if (!has_reference_ref(entry)) continue;
        EntityTypeId entity_type(created_ids[index]);
        models::UpdateEntityTypeRequest update;
        update.field_definitions = field_definitions_for(entry, ids_by_ref);
        auto updated = TRY(entity_type_service::update_entity_type(tx, user, entity_type, update));
        auto fields = models::entity_type::parse_field_definitions_or_empty(updated.field_definitions);
        TRY(entity_relationship_service::sync_relationships_from_fields(tx, user, entity_type, fields));
    }
    return {};
}

Result<std::uint64_t> create_listed_relationships(db::Connection& connection, UserId user,
                                                  const BlueprintManifest& manifest,
                                                  const IdsByRef& ids_by_ref) {
    std::uint64_t created = 0;
    for (const auto& relationship : manifest.relationships) {
        const auto& source = ids_by_ref.at(relationship.source_ref);
        const auto& target = ids_by_ref.at(relationship.target_ref);
        // One made from a reference field of the same name, or an earlier
        // entry of the list, already stands for it.
        auto existing = TRY(connection.query_one(
            "SELECT COUNT(*) FROM custom_entity_relationships "
            "WHERE user_id = $1 AND source_entity_type_id = $2 AND target_entity_type_id = $3 AND name = $4",
            user.value, source, target, relationship.name));
        if (TRY(existing.int64(0)) > 0) continue;
        models::CreateRelationshipRequest request;
        request.source_entity_type_id = source;
        request.target_entity_type_id = target;
        request.relationship_type = relationship.relationship_type;
        request.name = relationship.name;
        if (relationship.relationship_type == "one_to_one" || relationship.relationship_type == "one_to_many")
            request.parent_side = "target";
        TRY(relationship_service::create_relationship(connection, user, request));
        ++created;
    }
    return created;
}

// The views are written here rather than through the saved view service,
// whose writes each open a transaction of their own; the default rule is kept
// the same way: the context's lock, then the old default cleared.
Result<std::uint64_t> create_saved_views(db::Connection& connection, UserId user,
                                         const BlueprintManifest& manifest, const IdsByRef& ids_by_ref) {
    std::uint64_t created = 0;
    for (const auto& view : manifest.saved_views) {
        auto context_key = entity_view_context(ids_by_ref.at(view.entity_type_ref));
        if (view.is_default) {
            TRY(connection.execute("SELECT pg_advisory_xact_lock(hashtextextended($1::text || '/' || $2, 0))",
                                   user.value, context_key));
            TRY(saved_view_service::clear_default(connection, user, context_key));
        }
        TRY(
            connection.execute("INSERT INTO saved_views (user_id, context_key, name, config, is_default) "
                               "VALUES ($1, $2, $3, $4, $5)",
                               user.value, context_key, view.name, view.config, view.is_default));
        ++created;
    }
    return created;
}

Result<std::uint64_t> create_templates(db::Connection& connection, UserId user,
                                       const BlueprintManifest& manifest, const IdsByRef& ids_by_ref) {
    std::uint64_t created = 0;
    for (const auto& entry : manifest.templates) {
        models::CreateTemplateRequest request;
        request.name = entry.name;
        request.description = entry.description;
        request.prompt_text = entry.prompt_text;
        request.input_entity_type_ids.emplace();
        for (const auto& ref : entry.input_entity_type_refs)
            request.input_entity_type_ids->push_back(ids_by_ref.at(ref));
        if (entry.output_entity_type_ref)
            request.output_entity_type_id = ids_by_ref.at(*entry.output_entity_type_ref);
        request.output_field_mappings = entry.output_field_mappings;
        TRY(template_service::create_template(connection, user, request));
        ++created;
    }
    return created;
}

// --- exporting -----------------------------------------------------------------------

struct ExportedType {
    models::EntityType type;
    models::entity_type::FieldDefinitions fields;  // empty when the stored ones do not read
};

bool is_mirrored_by_field(const models::EntityRelationship& relationship,
                          const std::vector<ExportedType>& types) {
    for (const auto& exported : types) {
        if (exported.type.entity_type_id != relationship.source_entity_type_id) continue;
        for (const auto& field : exported.fields)
            if (field.name == relationship.name && field.reference_entity_type_id) return true;
    }
    return false;
}

std::vector<Uuid> template_inputs(const nlohmann::json& stored) {
    std::vector<Uuid> ids;
    if (!stored.is_array()) return {};
    for (const auto& element : stored) {
        if (!element.is_string()) return {};
        auto id = Uuid::parse(element.get<std::string>());
        if (!id) return {};
        ids.push_back(*id);
    }
    return ids;
}

std::vector<models::OutputFieldMapping> stored_mappings(const nlohmann::json& stored) {
    if (!stored.is_array()) return {};
    auto mappings = record::read<std::vector<models::OutputFieldMapping>>(stored.dump());
    return mappings ? std::move(*mappings) : std::vector<models::OutputFieldMapping>{};
}

Result<std::vector<models::BlueprintRelationship>> exported_relationships(
    const db::Pool& pool, UserId user, const std::vector<ExportedType>& types, const RefsById& refs) {
    std::vector<models::BlueprintRelationship> relationships;
    for (const auto& relationship : TRY(relationship_service::list_relationships(pool, user))) {
        if (!refs.contains(relationship.source_entity_type_id) ||
            !refs.contains(relationship.target_entity_type_id))
            continue;
        // Application makes these again from the reference field.
        if (is_mirrored_by_field(relationship, types)) continue;
        relationships.push_back({relationship.name, refs.at(relationship.source_entity_type_id),
                                 refs.at(relationship.target_entity_type_id),
                                 relationship.relationship_type});
    }
    return relationships;
}

Result<std::vector<models::BlueprintTemplate>> exported_templates(const db::Pool& pool, UserId user,
                                                                  const RefsById& refs) {
    std::vector<models::BlueprintTemplate> templates;
    for (const auto& stored : TRY(template_service::list_templates(pool, user))) {
        auto inputs = template_inputs(stored.input_entity_type_ids);
        if (inputs.empty() || !std::ranges::all_of(inputs, [&](const Uuid& id) { return refs.contains(id); }))
            continue;
        if (stored.output_entity_type_id && !refs.contains(*stored.output_entity_type_id)) continue;
        models::BlueprintTemplate entry;
        entry.name = stored.name;
        entry.description = stored.description;
        entry.prompt_text = stored.prompt_text;
        for (const auto& id : inputs) entry.input_entity_type_refs.push_back(refs.at(id));
        if (stored.output_entity_type_id)
            entry.output_entity_type_ref = refs.at(*stored.output_entity_type_id);
        entry.output_field_mappings = stored_mappings(stored.output_field_mappings);
        templates.push_back(std::move(entry));
    }
    return templates;
}

}  // namespace

std::string ref_for_name(std::string_view name) {
    auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    std::ranges::replace(lowered, ' ', '_');
    return lowered;
}

Result<std::vector<Blueprint>> list_blueprints(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM orchestration_blueprints WHERE is_system = true OR user_id = $1 "
                    "ORDER BY is_system DESC, name, blueprint_id",
                    kColumns),
        user.value));
    std::vector<Blueprint> blueprints;
    for (const auto& row : result.rows()) blueprints.push_back(TRY(blueprint_from_row(row)));
    return blueprints;
}

Result<Blueprint> get_blueprint(db::Connection& connection, UserId user, const Uuid& blueprint_id) {
    auto row =
        TRY(connection.query_opt(fmt::format("SELECT {} FROM orchestration_blueprints "
                                             "WHERE blueprint_id = $1 AND (is_system = true OR user_id = $2)",
                                             kColumns),
                                 blueprint_id, user.value));
    if (!row) return std::unexpected(not_found());
    return blueprint_from_row(*row);
}

Result<Blueprint> get_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id) {
    auto connection = TRY(pool.acquire());
    return get_blueprint(*connection, user, blueprint_id);
}

Result<Blueprint> create_blueprint(const db::Pool& pool, UserId user,
                                   const models::CreateBlueprintRequest& request) {
    auto connection = TRY(pool.acquire());
    return insert_blueprint(*connection, user, request);
}

Result<Blueprint> update_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id,
                                   const models::UpdateBlueprintRequest& request) {
    auto connection = TRY(pool.acquire());
    auto stored = TRY(get_blueprint(*connection, user, blueprint_id));
    if (stored.is_system) return std::unexpected(AppError::bad_request("Cannot edit system blueprints"));
    if (request.manifest) TRY(check_manifest(*request.manifest));
    // The owner is repeated in the statement, so a system row can never be
    // written, and a row deleted meanwhile is not found.
    auto row = TRY(connection->query_opt(
        fmt::format("UPDATE orchestration_blueprints SET name = COALESCE($3, name), "
                    "description = COALESCE($4, description), icon = COALESCE($5, icon), "
                    "category = COALESCE($6, category), manifest = COALESCE($7::jsonb, manifest), "
                    "version = COALESCE($8, version), updated_at = now() "
                    "WHERE blueprint_id = $1 AND user_id = $2 RETURNING {}",
                    kColumns),
        blueprint_id, user.value, request.name, request.description, request.icon, request.category,
        request.manifest, request.version));
    if (!row) return std::unexpected(not_found());
    return blueprint_from_row(*row);
}

Result<void> delete_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id) {
    auto connection = TRY(pool.acquire());
    auto stored = TRY(get_blueprint(*connection, user, blueprint_id));
    if (stored.is_system) return std::unexpected(AppError::bad_request("Cannot delete system blueprints"));
    auto deleted = TRY(
        connection->execute("DELETE FROM orchestration_blueprints WHERE blueprint_id = $1 AND user_id = $2",
                            blueprint_id, user.value));
    if (deleted.affected() == 0) return std::unexpected(not_found());
    return {};
}

Result<models::BlueprintApplyResult> apply_blueprint(const db::Pool& pool, UserId user,
                                                     const Uuid& blueprint_id,
                                                     const models::ApplyBlueprintRequest& request) {
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    auto blueprint = TRY(get_blueprint(connection, user, blueprint_id));
    auto manifest = models::read_manifest(blueprint.manifest);
    if (!manifest)
        return std::unexpected(AppError::internal("Failed to parse blueprint manifest: " + manifest.error()));
    TRY(check_refs(*manifest));

    const std::string prefix = request.name_prefix.value_or("");
    models::CreateEntityGroupRequest group_request{prefixed(prefix, blueprint.name), blueprint.description,
                                                   blueprint.icon, blueprint_id};
    auto group = TRY(entity_group_service::create_group(connection, user, group_request));

    models::BlueprintApplyResult result;
    result.group_id = group.group_id;
    result.group_name = group.name;
    IdsByRef ids_by_ref;
    std::vector<Uuid> created_ids;
    for (const auto& entry : manifest->entity_types) {
        models::CreateEntityTypeRequest create{prefixed(prefix, entry.name), entry.description,
                                               field_definitions_for(entry, ids_by_ref)};
        auto created = entity_type_service::create_entity_type(tx, user, create, group.group_id);
        if (!created)
            return std::unexpected(AppError::bad_request(
                fmt::format("Failed to create entity type '{}': {}", create.name, created.error().fmt())));
        ids_by_ref[entry.ref] = created->entity_type_id;
        created_ids.push_back(created->entity_type_id);
        result.entity_types_created.push_back({created->entity_type_id, create.name, entry.ref});
    }
    TRY(resolve_references(tx, user, *manifest, created_ids, ids_by_ref));
    result.relationships_created = TRY(create_listed_relationships(connection, user, *manifest, ids_by_ref));
    result.views_created = TRY(create_saved_views(connection, user, *manifest, ids_by_ref));
    result.templates_created = TRY(create_templates(connection, user, *manifest, ids_by_ref));
    TRY(tx.commit());
    return result;
}

Result<Blueprint> export_blueprint(const db::Pool& pool, UserId user,
                                   const models::ExportBlueprintRequest& request) {
    if (request.entity_type_ids.empty())
        return std::unexpected(AppError::bad_request("At least one entity type ID is required"));

    std::vector<ExportedType> types;
    RefsById refs;
    std::set<std::string> taken_refs;
    for (const auto& id : request.entity_type_ids) {
        if (refs.contains(id)) continue;
        auto type = TRY(entity_type_service::get_entity_type(pool, user, EntityTypeId(id)));
        auto base = ref_for_name(type.name);
        auto ref = base;
        for (int suffix = 2; taken_refs.contains(ref); ++suffix) ref = fmt::format("{}_{}", base, suffix);
        taken_refs.insert(ref);
        refs.emplace(id, ref);
        auto fields = models::entity_type::parse_field_definitions_or_empty(type.field_definitions);
        types.push_back({std::move(type), std::move(fields)});
    }

    BlueprintManifest manifest;
    manifest.name = request.name;
    manifest.description = request.description;
    manifest.icon = request.icon;
    manifest.category = request.category;
    for (const auto& exported : types) {
        models::BlueprintEntityType entry;
        entry.ref = refs.at(exported.type.entity_type_id);
        entry.name = exported.type.name;
        entry.description = exported.type.description;
        for (const auto& field : exported.fields)
            entry.field_definitions.push_back(models::from_field_definition(field, refs));
        manifest.entity_types.push_back(std::move(entry));
    }
    manifest.relationships = TRY(exported_relationships(pool, user, types, refs));
    for (const auto& exported : types) {
        const auto& id = exported.type.entity_type_id;
        for (auto& view : TRY(saved_view_service::list_views(pool, user, entity_view_context(id))))
            manifest.saved_views.push_back({refs.at(id), view.name, view.is_default, std::move(view.config)});
    }
    manifest.templates = TRY(exported_templates(pool, user, refs));

    models::CreateBlueprintRequest create{
        request.name, request.description, request.icon, request.category, models::manifest_json(manifest),
        "1.0"};
    return create_blueprint(pool, user, create);
}

Result<Blueprint> export_group_blueprint(const db::Pool& pool, UserId user, const Uuid& group_id,
                                         const models::ExportBlueprintFromGroupRequest& request) {
    TRY(entity_group_service::get_group(pool, user, group_id));
    models::ExportBlueprintRequest export_request{
        {}, request.name, request.description, request.icon, request.category};
    {
        auto connection = TRY(pool.acquire());
        // By name, so that one group always gives the same manifest.
        auto ids = TRY(connection->execute(
            "SELECT entity_type_id FROM custom_entity_types WHERE group_id = $1 AND user_id = $2 "
            "ORDER BY name, entity_type_id",
            group_id, user.value));
        for (const auto& row : ids.rows())
            export_request.entity_type_ids.push_back(TRY(row.uuid("entity_type_id")));
    }
    if (export_request.entity_type_ids.empty())
        return std::unexpected(AppError::bad_request("Group has no entity types to export"));
    return export_blueprint(pool, user, export_request);
}

}  // namespace orvel_backend::services::blueprint_service
