#include "entities/entity_relationship_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::entity_relationship_service {
namespace {

using models::FieldDefinition;
using models::entity_type::FieldDefinitions;

// What a reference field stands for.
struct WantedRelationship {
    std::string name;
    Uuid target;
    std::string relationship_type;
    std::optional<std::string> foreign_key_field;
    std::optional<std::string> parent_side;
};

struct StoredRelationship {
    Uuid relationship_id;
    std::string name;
    Uuid target;
    std::string relationship_type;
    std::optional<std::string> foreign_key_field;
    std::optional<std::string> parent_side;
    bool is_field_made = false;
};

WantedRelationship wanted_relationship(const FieldDefinition& field) {
    auto relationship_type = field.reference_cardinality.value_or("many_to_many");
    auto parent_side = field.reference_parent_side;
    // A one-ended relationship without a stated parent hangs under its target.
    if (!parent_side && (relationship_type == "one_to_many" || relationship_type == "one_to_one"))
        parent_side = "target";
    return {field.name, *field.reference_entity_type_id, std::move(relationship_type),
            field.reference_target_field, std::move(parent_side)};
}

bool is_in_step(const StoredRelationship& stored, const WantedRelationship& wanted) {
    return stored.target == wanted.target && stored.relationship_type == wanted.relationship_type &&
           stored.foreign_key_field == wanted.foreign_key_field && stored.parent_side == wanted.parent_side;
}

Result<Uuid> read_uuid(const db::Row& row, std::string_view column) {
    auto text = TRY(row.text(column));
    if (auto id = Uuid::parse(text)) return *id;
    return std::unexpected(
        AppError::database({fmt::format("error occurred while decoding column \"{}\": {} is not a UUID",
                                        column, text::debug_quote(text)),
                            ""}));
}

Result<StoredRelationship> stored_relationship(const db::Row& row) {
    StoredRelationship stored;
    stored.relationship_id = TRY(read_uuid(row, "relationship_id"));
    stored.name = TRY(row.text("name"));
    stored.target = TRY(read_uuid(row, "target_entity_type_id"));
    stored.relationship_type = TRY(row.text("relationship_type"));
    stored.foreign_key_field = TRY(row.opt_text("foreign_key_field"));
    stored.parent_side = TRY(row.opt_text("parent_side"));
    stored.is_field_made = TRY(row.text("origin")) == kOriginField;
    return stored;
}

// Oldest first, so that "the first relationship of a name" means the same
// thing on every call.
Result<std::vector<StoredRelationship>> read_relationships(db::Connection& connection, UserId user,
                                                           EntityTypeId entity_type) {
    auto result = TRY(connection.execute(
        "SELECT relationship_id, target_entity_type_id, relationship_type, name, foreign_key_field, "
        "parent_side, origin FROM custom_entity_relationships "
        "WHERE user_id = $1 AND source_entity_type_id = $2 ORDER BY created_at, relationship_id",
        user.value, entity_type.value));
    std::vector<StoredRelationship> relationships;
    for (const auto& row : result.rows()) relationships.push_back(TRY(stored_relationship(row)));
    return relationships;
}

// NO KEY UPDATE: serialises syncs and field writers of the type without
// holding up row inserts, whose foreign keys take only KEY SHARE on it.
Result<bool> lock_type(db::Connection& connection, UserId user, EntityTypeId entity_type) {
    auto row = TRY(connection.query_opt(
        "SELECT 1 FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2 FOR NO KEY UPDATE",
        entity_type.value, user.value));
    return row.has_value();
}

Result<void> bring_in_step(db::Connection& connection, UserId user, EntityTypeId entity_type,
                           const std::vector<StoredRelationship>& existing,
                           const WantedRelationship& wanted) {
    auto has_name = [&](const StoredRelationship& stored) { return stored.name == wanted.name; };
    auto field_made = std::ranges::find_if(
        existing, [&](const StoredRelationship& stored) { return stored.is_field_made && has_name(stored); });
    if (field_made != existing.end()) {
        if (is_in_step(*field_made, wanted)) return {};
        TRY(connection.execute(
            "UPDATE custom_entity_relationships SET target_entity_type_id = $1, relationship_type = $2, "
            "foreign_key_field = $3, parent_side = $4 WHERE relationship_id = $5",
            wanted.target, wanted.relationship_type, wanted.foreign_key_field, wanted.parent_side,
            field_made->relationship_id));
        return {};
    }
    // A relationship the user made under the field's name already stands for
    // the field; a second one beside it would only duplicate it.
    if (std::ranges::any_of(existing, has_name)) return {};
    TRY(connection.execute(
        "INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, target_entity_type_id, "
        "relationship_type, name, foreign_key_field, parent_side, origin) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        user.value, entity_type.value, wanted.target, wanted.relationship_type, wanted.name,
        wanted.foreign_key_field, wanted.parent_side, kOriginField));
    return {};
}

}  // namespace

Result<void> sync_relationships_from_fields(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                            const FieldDefinitions& fields) {
    auto tx = TRY(pool.transaction());
    TRY(sync_relationships_from_fields(tx, user, entity_type, fields));
    return tx.commit();
}

Result<void> sync_relationships_from_fields(db::Tx& tx, UserId user, EntityTypeId entity_type,
                                            const FieldDefinitions& fields) {
    std::vector<WantedRelationship> wanted;
    for (const auto& field : fields)
        if (models::entity_type::is_reference_field(field)) wanted.push_back(wanted_relationship(field));

    if (!TRY(lock_type(tx.connection(), user, entity_type)))
        return std::unexpected(AppError::not_found(std::string(entity_type_service::kNotFoundMessage)));
    auto existing = TRY(read_relationships(tx.connection(), user, entity_type));

    for (const auto& relationship : wanted)
        TRY(bring_in_step(tx.connection(), user, entity_type, existing, relationship));

    for (const auto& stored : existing) {
        if (!stored.is_field_made) continue;
        bool is_still_a_field = std::ranges::any_of(
            wanted, [&](const WantedRelationship& relationship) { return relationship.name == stored.name; });
        if (is_still_a_field) continue;
        TRY(tx.connection().execute("DELETE FROM custom_entity_relationships WHERE relationship_id = $1",
                                    stored.relationship_id));
    }
    return {};
}

}  // namespace orvel_backend::services::entity_relationship_service
