#include "entities/field_rename.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/native_table.hpp"

namespace orvel_backend::services::entity_type_service {
namespace {

using models::EntityType;
using models::FieldDefinition;
using models::entity_type::FieldDefinitions;
using nlohmann::json;

// Filter trees are user-made JSON; a rewrite does not follow one deeper than
// the depth that the JSON readers accept.
constexpr int kMaxFilterDepth = 128;

struct RenameNames {
    std::string_view old_name;
    std::string_view new_name;
    std::string old_column;
    std::string new_column;
};

RenameNames names_of(std::string_view old_name, std::string_view new_name) {
    return {old_name, new_name, ddl_builder::sanitize_column_name(old_name),
            ddl_builder::sanitize_column_name(new_name)};
}

AppError bad_request(std::string message) {
    return AppError::bad_request(std::move(message));
}

// A stored list that does not read as field definitions counts as no fields,
// so such a type refuses every rename as "not found" instead of failing.
using models::entity_type::parse_field_definitions_or_empty;

Result<std::string> definitions_text(const FieldDefinitions& fields) {
    try {
        return models::entity_type::field_definitions_to_text(fields);
    } catch (const std::exception& error) {
        return std::unexpected(
            AppError::internal(fmt::format("serialize field_definitions: {}", error.what())));
    }
}

// --- the check -----------------------------------------------------------------

Result<void> check_new_name(std::string_view new_name) {
    if (text::trim(new_name).empty())
        return std::unexpected(bad_request("the new field name must not be empty"));
    if (!text::is_valid_utf8(new_name))
        return std::unexpected(bad_request("the new field name is not valid UTF-8"));
    return stored_text::refuse_nul("new_name", new_name);
}

Result<void> check_field_exists(const FieldDefinitions& fields, std::string_view old_name) {
    const auto* field = models::entity_type::find_field_by_name(fields, old_name);
    if (!field)
        return std::unexpected(
            bad_request(fmt::format("field '{}' not found on this entity type", old_name)));
    // The backend fills uid, created_at and updated_at by these exact names.
    if (models::entity_type::is_default_column(*field))
        return std::unexpected(
            bad_request(fmt::format("field '{}' is system-managed and cannot be renamed", old_name)));
    return {};
}

// A rename that keeps the column (status to Status) cannot collide: the
// field keeps the only column of that name.
Result<void> check_collision(const FieldDefinitions& fields, const RenameNames& names) {
    if (names.old_column == names.new_column) return {};
    for (const auto& field : fields) {
        if (field.name == names.old_name) continue;
        bool same_name = field.name.size() == names.new_name.size() &&
                         text::eq_ignore_ascii_case(field.name, names.new_name);
        if (same_name || ddl_builder::sanitize_column_name(field.name) == names.new_column)
            return std::unexpected(
                bad_request(fmt::format("field '{}' already exists on this entity type (collides with '{}')",
                                        names.new_name, field.name)));
    }
    return {};
}

bool lists(const std::optional<std::vector<std::string>>& names, std::string_view name) {
    return names && std::ranges::find(*names, name) != names->end();
}

// The dependents held in the type itself, which are free text or lists that
// the user curates: formulas, match keys, MCP response fields.
std::vector<std::string> definition_dependents(const EntityType& type, const FieldDefinitions& fields,
                                               std::string_view old_name) {
    std::vector<std::string> dependents;
    for (const auto& field : fields) {
        if (field.formula && field.formula->find(old_name) != std::string::npos)
            dependents.push_back(
                fmt::format("field '{}' has a formula referencing '{}' — edit/remove the formula first",
                            field.name, old_name));
    }
    if (lists(type.match_key_fields, old_name))
        dependents.push_back(
            fmt::format("entity type's match_key_fields includes '{}' — remove it first", old_name));
    if (lists(type.mcp_response_fields, old_name))
        dependents.push_back(
            fmt::format("entity type's mcp_response_fields includes '{}' — remove it first", old_name));
    return dependents;
}

// Counts under a savepoint, so that a count the database fails neither ends
// the caller's transaction nor blocks the rename.
template <class... Args>
std::int64_t count_or_none(db::Connection& connection, std::string_view what, std::string_view sql,
                           const Args&... args) {
    auto counted = [&]() -> Result<std::int64_t> {
        TRY(connection.execute("SAVEPOINT rename_dependents"));
        auto row = connection.query_one(sql, args...);
        if (!row) {
            if (auto undone = connection.execute("ROLLBACK TO SAVEPOINT rename_dependents"); !undone)
                log::debug(kLogTarget, "Rollback to savepoint failed; the transaction stays aborted: {}",
                           undone.error().message());
            return std::unexpected(std::move(row).error());
        }
        TRY(connection.execute("RELEASE SAVEPOINT rename_dependents"));
        return row->int64(0);
    }();
    if (!counted) {
        log::warn(kLogTarget, "rename check: counting {} failed: {}", what, counted.error().fmt());
        return 0;
    }
    return *counted;
}

// A FROM item "pattern" whose one column "text" is the text parameter as it
// appears inside a JSON document's text, escaped by PostgreSQL itself, so
// that a substring search finds any name exactly as jsonb::text writes it.
std::string pattern_of(std::string_view parameter) {
    return fmt::format(
        "(SELECT substr(quoted, 2, length(quoted) - 2) AS text FROM "
        "(SELECT to_jsonb({}::text)::text AS quoted) AS rendered) AS pattern",
        parameter);
}

// Prompt templates and saved views hold field names in JSON that other
// parts own; they are found by containment and by plain substring search,
// never by LIKE, in which "_" and "%" of a name would act as wildcards.
std::vector<std::string> stored_dependents(db::Connection& connection, UserId user, const EntityType& type,
                                           std::string_view old_name) {
    std::vector<std::string> dependents;
    auto mapping = json::array({json{{"field_name", std::string(old_name)}}});
    auto templates = count_or_none(
        connection, "prompt templates",
        fmt::format(
            "SELECT COUNT(*) FROM prompt_templates, {} WHERE user_id = $1 AND "
            "(output_field_mappings @> $2::jsonb OR strpos(output_field_mappings::text, pattern.text) > 0)",
            pattern_of("$3")),
        user.value, mapping, fmt::format("{}.{}", type.name, old_name));
    if (templates > 0)
        dependents.push_back(
            fmt::format("{} prompt template(s) reference this field in output_field_mappings — clear the "
                        "references first",
                        templates));

    auto views = count_or_none(connection, "saved views",
                               fmt::format("SELECT COUNT(*) FROM saved_views, {} WHERE user_id = $1 AND "
                                           "strpos(config::text, pattern.text) > 0",
                                           pattern_of("$2")),
                               user.value, old_name);
    if (views > 0)
        dependents.push_back(
            fmt::format("{} saved view(s) may reference this field (text-scan, may over-refuse) — "
                        "clear or rename those manually first",
                        views));
    return dependents;
}

// The whole check against one copy of the type; the counts run on
// `connection`, which is inside a transaction.
Result<void> check_rename(db::Connection& connection, UserId user, const EntityType& type,
                          const FieldDefinitions& fields, const RenameNames& names) {
    TRY(check_field_exists(fields, names.old_name));
    TRY(check_collision(fields, names));
    auto dependents = definition_dependents(type, fields, names.old_name);
    for (auto& dependent : stored_dependents(connection, user, type, names.old_name))
        dependents.push_back(std::move(dependent));
    if (dependents.empty()) return {};
    return std::unexpected(
        bad_request(fmt::format("Rename refused — the following dependents reference '{}':\n- {}",
                                names.old_name, fmt::join(dependents, "\n- "))));
}

// --- rewriting definitions ------------------------------------------------------

bool replace_name(std::string& name, const RenameNames& names) {
    if (name != names.old_name) return false;
    name = names.new_name;
    return true;
}

bool replace_name(std::optional<std::string>& name, const RenameNames& names) {
    return name && replace_name(*name, names);
}

// Reference fields that point at `target` and show or match by the renamed
// field. Returns whether anything changed.
bool rename_references(FieldDefinitions& fields, const Uuid& target, const RenameNames& names) {
    bool changed = false;
    for (auto& field : fields) {
        if (field.reference_entity_type_id != target) continue;
        changed |= replace_name(field.reference_target_field, names);
        changed |= replace_name(field.reference_display_field, names);
    }
    return changed;
}

// The renamed type's own list: the field itself, the visibility conditions
// that test it, and its own reference fields that point back at it.
void rename_in_own_fields(FieldDefinitions& fields, const Uuid& entity_type_id, const RenameNames& names) {
    for (auto& field : fields) {
        replace_name(field.name, names);
        if (field.visible_when) replace_name(field.visible_when->field, names);
    }
    rename_references(fields, entity_type_id, names);
}

std::optional<std::string> renamed_geo_field(const EntityType& type, const RenameNames& names) {
    auto field = type.primary_geo_field;
    replace_name(field, names);
    return field;
}

std::optional<json> renamed_validity_window(const EntityType& type, const RenameNames& names) {
    auto window = type.validity_window;
    if (!window || !window->is_object()) return window;
    for (auto key : {"from_field", "to_field"}) {
        auto member = window->find(key);
        if (member != window->end() && member->is_string() &&
            member->get_ref<const std::string&>() == names.old_name)
            *member = std::string(names.new_name);
    }
    return window;
}

Result<EntityType> store_renamed_type(db::Connection& connection, UserId user, const EntityType& type,
                                      const RenameNames& names) {
    auto fields = parse_field_definitions_or_empty(type.field_definitions);
    rename_in_own_fields(fields, type.entity_type_id, names);
    auto definitions = TRY(definitions_text(fields));
    auto row = TRY(connection.query_opt(
        fmt::format("UPDATE custom_entity_types SET field_definitions = $3::jsonb, primary_geo_field = $4, "
                    "validity_window = $5::jsonb WHERE entity_type_id = $1 AND user_id = $2 RETURNING {}",
                    entity_type_columns()),
        type.entity_type_id, user.value, definitions, renamed_geo_field(type, names),
        renamed_validity_window(type, names)));
    if (!row) return std::unexpected(AppError::not_found(std::string(kNotFoundMessage)));
    return entity_type_from_row(*row);
}

// Every other type of the user is read and its list checked here, not by a
// text search of the stored JSON: stored ids may be in any form the id
// reader accepts. A type that needs a change is locked and read again, as
// every writer of definitions does, before its list is written back.
Result<void> rewrite_referencing_types(db::Tx& tx, UserId user, const Uuid& renamed,
                                       const RenameNames& names) {
    auto others = TRY(tx.connection().execute(
        "SELECT entity_type_id, field_definitions::text AS field_definitions FROM custom_entity_types "
        "WHERE user_id = $1 AND entity_type_id <> $2 ORDER BY entity_type_id",
        user.value, renamed));
    for (const auto& row : others.rows()) {
        auto definitions = json::parse(TRY(row.text("field_definitions")), nullptr, false);
        auto candidate = parse_field_definitions_or_empty(definitions);
        if (!rename_references(candidate, renamed, names)) continue;

        auto id = Uuid::parse(TRY(row.text("entity_type_id")));
        if (!id) continue;
        auto locked = TRY(lock_entity_type_for_update(tx, user, EntityTypeId(*id)));
        auto fields = parse_field_definitions_or_empty(locked.field_definitions);
        if (!rename_references(fields, renamed, names)) continue;
        TRY(
            tx.connection().execute("UPDATE custom_entity_types SET field_definitions = $1::jsonb WHERE "
                                    "entity_type_id = $2 AND user_id = $3",
                                    TRY(definitions_text(fields)), *id, user.value));
    }
    return {};
}

// --- rewriting the tables around the type ----------------------------------------

// A field-made relationship is named after its reference field and matched to
// it by that name, so it follows the rename; otherwise the next sync would
// delete it, with its row links, and make a new one. foreign_key_field names
// a field of the source type in relationships that users make, and the
// referenced field of the target type in field-made ones.
Result<void> rewrite_relationships(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                   const RenameNames& names) {
    TRY(
        connection.execute("UPDATE custom_entity_relationships SET name = $1 WHERE user_id = $2 AND "
                           "source_entity_type_id = $3 AND origin = 'field' AND name = $4",
                           names.new_name, user.value, entity_type_id, names.old_name));
    TRY(connection.execute(
        "UPDATE custom_entity_relationships SET foreign_key_field = $1 WHERE user_id = $2 AND "
        "foreign_key_field = $4 AND ((origin = 'user' AND source_entity_type_id = $3) OR "
        "(origin = 'field' AND target_entity_type_id = $3))",
        names.new_name, user.value, entity_type_id, names.old_name));
    return {};
}

Result<void> rewrite_watch_rules(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                 const RenameNames& names) {
    TRY(
        connection.execute("UPDATE notification_watch_rules SET field_name = $1 WHERE user_id = $2 AND "
                           "entity_type_id = $3 AND field_name = $4",
                           names.new_name, user.value, entity_type_id, names.old_name));
    return {};
}

bool rename_filter_fields(json& node, const RenameNames& names, int depth = 0) {
    if (depth > kMaxFilterDepth || !node.is_object()) return false;
    auto kind = node.find("type");
    if (kind == node.end() || !kind->is_string()) return false;
    if (*kind == "condition") {
        auto field = node.find("field");
        if (field == node.end() || !field->is_string() ||
            field->get_ref<const std::string&>() != names.old_name)
            return false;
        *field = std::string(names.new_name);
        return true;
    }
    auto children = node.find("children");
    if (*kind != "group" || children == node.end() || !children->is_array()) return false;
    bool changed = false;
    for (auto& child : *children) changed |= rename_filter_fields(child, names, depth + 1);
    return changed;
}

Result<void> rewrite_aggregate_filters(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                       const RenameNames& names) {
    auto aggregates = TRY(connection.execute(
        "SELECT aggregate_id::text AS aggregate_id, filter_expr::text AS filter_expr FROM "
        "entity_type_aggregates "
        "WHERE user_id = $1 AND entity_type_id = $2 AND filter_expr IS NOT NULL FOR UPDATE",
        user.value, entity_type_id));
    for (const auto& row : aggregates.rows()) {
        auto filter = json::parse(TRY(row.text("filter_expr")), nullptr, false);
        if (!rename_filter_fields(filter, names)) continue;
        TRY(connection.execute(
            "UPDATE entity_type_aggregates SET filter_expr = $1::jsonb, updated_at = now() "
            "WHERE aggregate_id = $2::uuid AND user_id = $3",
            filter, TRY(row.text("aggregate_id")), user.value));
    }
    return {};
}

// "(doc - old) || {new: doc -> old}" for a JSONB object that holds the key,
// the value unchanged otherwise; $1 is the old name and $2 the new one.
std::string renamed_key(std::string_view column) {
    return fmt::format(
        "CASE WHEN jsonb_typeof({0}) = 'object' AND {0} ? $1 "
        "THEN ({0} - $1) || jsonb_build_object($2::text, {0} -> $1) ELSE {0} END",
        column);
}

std::string holds_key(std::string_view column) {
    return fmt::format("(jsonb_typeof({0}) = 'object' AND {0} ? $1)", column);
}

Result<void> rewrite_column_reducers(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                     const RenameNames& names) {
    TRY(connection.execute(
        fmt::format("UPDATE entity_type_view_settings SET column_reducers = {}, updated_at = now() "
                    "WHERE entity_type_id = $3 AND user_id = $4 AND {}",
                    renamed_key("column_reducers"), holds_key("column_reducers")),
        names.old_name, names.new_name, entity_type_id, user.value));
    return {};
}

// Rows kept in custom_entity_rows hold every value under its field's name,
// and so does the record of who last set each field.
Result<void> rewrite_shared_rows(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                 const RenameNames& names) {
    TRY(connection.execute(
        fmt::format(
            "UPDATE custom_entity_rows SET data = {}, field_metadata = {} WHERE entity_type_id = $3 AND "
            "user_id = $4 AND ({} OR {})",
            renamed_key("data"), renamed_key("field_metadata"), holds_key("data"),
            holds_key("field_metadata")),
        names.old_name, names.new_name, entity_type_id, user.value));
    return {};
}

Result<void> rename_native_column(db::Connection& connection, const NativeTable& table,
                                  const RenameNames& names) {
    auto renamed =
        connection.execute(fmt::format("ALTER TABLE {} RENAME COLUMN {} TO {}", table.name(),
                                       db::quote_ident(names.old_column), db::quote_ident(names.new_column)));
    if (!renamed)
        return std::unexpected(
            bad_request(fmt::format("Postgres rejected RENAME COLUMN '{}' → '{}': {}", names.old_column,
                                    names.new_column, renamed.error().message())));
    return {};
}

// The column's value check and foreign key carry the column in their names,
// and the writers that drop or add them later find them by those names.
Result<void> rename_column_constraints(db::Connection& connection, const NativeTable& table,
                                       const RenameNames& names) {
    auto check_name = [&](std::string_view column) {
        return fmt::format("{}_{}_check", table.name(), column);
    };
    std::pair<std::string, std::string> renames[] = {
        {check_name(names.old_column), check_name(names.new_column)},
        {ddl_builder::foreign_key_name(table, names.old_column),
         ddl_builder::foreign_key_name(table, names.new_column)},
    };
    for (const auto& [old_constraint, new_constraint] : renames) {
        auto existing = TRY(
            connection.query_opt("SELECT 1 FROM pg_constraint WHERE conrelid = $1::regclass AND conname = $2",
                                 table.name(), old_constraint));
        if (!existing) continue;
        TRY(connection.execute(fmt::format("ALTER TABLE {} RENAME CONSTRAINT {} TO {}", table.name(),
                                           db::quote_ident(old_constraint),
                                           db::quote_ident(new_constraint))));
    }
    return {};
}

Result<void> rewrite_stored_values(db::Connection& connection, UserId user, const EntityType& type,
                                   const RenameNames& names) {
    if (!type.table_name) {
        if (names.old_name == names.new_name) return {};
        return rewrite_shared_rows(connection, user, type.entity_type_id, names);
    }
    if (names.old_column == names.new_column) return {};
    auto table = TRY(NativeTable::from_stored(*type.table_name));
    TRY(rename_native_column(connection, table, names));
    return rename_column_constraints(connection, table, names);
}

Result<EntityType> rename_in_transaction(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const RenameNames& names) {
    auto tx = TRY(pool.transaction());
    auto type = TRY(lock_entity_type_for_update(tx, user, entity_type));
    TRY(check_rename(tx.connection(), user, type, parse_field_definitions_or_empty(type.field_definitions), names));

    auto updated = TRY(store_renamed_type(tx.connection(), user, type, names));
    TRY(rewrite_referencing_types(tx, user, type.entity_type_id, names));
    TRY(rewrite_relationships(tx.connection(), user, type.entity_type_id, names));
    TRY(rewrite_watch_rules(tx.connection(), user, type.entity_type_id, names));
    TRY(rewrite_aggregate_filters(tx.connection(), user, type.entity_type_id, names));
    TRY(rewrite_column_reducers(tx.connection(), user, type.entity_type_id, names));
    TRY(rewrite_stored_values(tx.connection(), user, updated, names));
    TRY(record_type_change(tx.connection(), EntityTypeId(updated.entity_type_id), user, kRenameChangeType,
                           {{"old_name", std::string(names.old_name)}, {"new_name", std::string(names.new_name)}}));
    TRY(tx.commit());
    return updated;
}

}  // namespace

Result<void> check_rename_dependents(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                     std::string_view old_name, std::string_view new_name) {
    TRY(check_new_name(new_name));
    auto type = TRY(get_entity_type(pool, user, entity_type));
    // Read only; the transaction exists so that a failed count can be undone
    // alone, and is rolled back when it goes out of scope.
    auto tx = TRY(pool.transaction());
    return check_rename(tx.connection(), user, type, parse_field_definitions_or_empty(type.field_definitions),
                        names_of(old_name, new_name));
}

Result<EntityType> rename_field(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                std::string_view old_name, std::string_view new_name) {
    TRY(check_new_name(new_name));
    auto names = names_of(old_name, new_name);
    return rename_in_transaction(pool, user, entity_type, names);
}

}  // namespace orvel_backend::services::entity_type_service
