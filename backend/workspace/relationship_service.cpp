#include "workspace/relationship_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/definition_requests.hpp"
#include "entities/entity_relationship_service.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_storage.hpp"
#include "workspace/ownership.hpp"

namespace orvel_backend::services::relationship_service {
namespace {

using models::EntityRelationship;
using models::EntityRow;
using models::FieldDefinition;
using models::RowLink;
using models::entity_type::FieldDefinitions;
namespace qb = query_builder;

const std::string kRelationshipColumns = fmt::format(
    "relationship_id, user_id, source_entity_type_id, target_entity_type_id, relationship_type, name, "
    "foreign_key_field, parent_side, {} AS created_at",
    qb::timestamp_to_micros("created_at"));

const std::string kLinkColumns =
    fmt::format("link_id, relationship_id, source_row_id, target_row_id, {} AS created_at",
                qb::timestamp_to_micros("created_at"));

// The ids of the user's rows of type $1 (user $2), in whichever table holds
// them: native rows are found through the row index, which their writers
// keep, shared-table rows by their own columns.
constexpr std::string_view kTypeRows =
    "type_rows AS (SELECT row_id FROM entity_row_index WHERE entity_type_id = $1 AND user_id = $2 "
    "UNION ALL SELECT row_id FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2)";

models::UtcTime utc_time(std::int64_t micros) {
    return models::UtcTime(std::chrono::microseconds(micros));
}

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

Result<EntityRelationship> relationship_from_row(const db::Row& row) {
    EntityRelationship relationship;
    relationship.relationship_id = TRY(row.uuid("relationship_id"));
    relationship.user_id = TRY(row.uuid("user_id"));
    relationship.source_entity_type_id = TRY(row.uuid("source_entity_type_id"));
    relationship.target_entity_type_id = TRY(row.uuid("target_entity_type_id"));
    relationship.relationship_type = TRY(row.text("relationship_type"));
    relationship.name = TRY(row.text("name"));
    relationship.foreign_key_field = TRY(row.opt_text("foreign_key_field"));
    relationship.parent_side = TRY(row.opt_text("parent_side"));
    relationship.created_at = utc_time(TRY(row.int64("created_at")));
    return relationship;
}

Result<std::vector<EntityRelationship>> relationships_from(const db::QueryResult& result) {
    std::vector<EntityRelationship> relationships;
    for (const auto& row : result.rows()) relationships.push_back(TRY(relationship_from_row(row)));
    return relationships;
}

Result<RowLink> link_from_row(const db::Row& row) {
    RowLink link;
    link.link_id = TRY(row.uuid("link_id"));
    link.relationship_id = TRY(row.uuid("relationship_id"));
    link.source_row_id = TRY(row.uuid("source_row_id"));
    link.target_row_id = TRY(row.uuid("target_row_id"));
    link.created_at = utc_time(TRY(row.int64("created_at")));
    return link;
}

Result<EntityRelationship> read_relationship(db::Connection& connection, UserId user,
                                             const Uuid& relationship_id) {
    auto row = TRY(connection.query_opt(
        fmt::format("SELECT {} FROM custom_entity_relationships WHERE relationship_id = $1 AND user_id = $2",
                    kRelationshipColumns),
        relationship_id, user.value));
    if (!row) return std::unexpected(not_found());
    return relationship_from_row(*row);
}

// A row named in a link request must be the user's and of the type at its
// end of the relationship; a link to anything else would show another
// user's row id, or a row no read of either type finds.
Result<void> require_row_of_type(db::Connection& connection, UserId user, const Uuid& row_id,
                                 const Uuid& entity_type_id, std::string_view field) {
    auto row_type = TRY(row_storage::find_row_type(connection, user.value, row_id));
    if (row_type != entity_type_id)
        return std::unexpected(AppError::bad_request(
            fmt::format("{} names no row of yours of the relationship's {} type: {}", field,
                        field == "source_row_id" ? "source" : "target", row_id.to_string())));
    return {};
}

Result<std::optional<models::EntityType>> read_entity_type(db::Connection& connection, UserId user,
                                                           const Uuid& entity_type_id) {
    auto row = TRY(connection.query_opt(
        fmt::format("SELECT {} FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2",
                    entity_type_service::entity_type_columns()),
        entity_type_id, user.value));
    if (!row) return std::optional<models::EntityType>();
    return std::optional<models::EntityType>(TRY(entity_type_service::entity_type_from_row(*row)));
}

std::vector<Uuid> uuids_from(const db::QueryResult& result, std::string_view column) {
    std::vector<Uuid> ids;
    for (const auto& row : result.rows())
        if (auto id = row.uuid(column)) ids.push_back(*id);
    return ids;
}

}  // namespace

Result<std::vector<EntityRelationship>> list_relationships(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result =
        TRY(connection->execute(fmt::format("SELECT {} FROM custom_entity_relationships WHERE user_id = $1 "
                                            "ORDER BY created_at DESC, relationship_id",
                                            kRelationshipColumns),
                                user.value));
    return relationships_from(result);
}

Result<std::vector<EntityRelationship>> list_for_entity_type(const db::Pool& pool, UserId user,
                                                             EntityTypeId entity_type) {
    auto connection = TRY(pool.acquire());
    auto result =
        TRY(connection->execute(fmt::format("SELECT {} FROM custom_entity_relationships WHERE user_id = $1 "
                                            "AND (source_entity_type_id = $2 OR target_entity_type_id = $2) "
                                            "ORDER BY created_at DESC, relationship_id",
                                            kRelationshipColumns),
                                user.value, entity_type.value));
    return relationships_from(result);
}

Result<EntityRelationship> get_relationship(const db::Pool& pool, UserId user, const Uuid& relationship_id) {
    auto connection = TRY(pool.acquire());
    return read_relationship(*connection, user, relationship_id);
}

Result<EntityRelationship> create_relationship(db::Connection& connection, UserId user,
                                               const models::CreateRelationshipRequest& request) {
    if (!models::is_relationship_type(request.relationship_type))
        return std::unexpected(AppError::bad_request(std::string(models::kRelationshipTypeMessage)));
    TRY(ownership::require_own_entity_type(connection, user, request.source_entity_type_id,
                                           "source_entity_type_id"));
    TRY(ownership::require_own_entity_type(connection, user, request.target_entity_type_id,
                                           "target_entity_type_id"));
    // Made by hand: the sync of the source type's reference fields leaves it be.
    auto row = TRY(connection.query_one(
        fmt::format("INSERT INTO custom_entity_relationships (user_id, source_entity_type_id, "
                    "target_entity_type_id, relationship_type, name, foreign_key_field, parent_side, origin) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING {}",
                    kRelationshipColumns),
        user.value, request.source_entity_type_id, request.target_entity_type_id, request.relationship_type,
        request.name, request.foreign_key_field, request.parent_side,
        entity_relationship_service::kOriginUser));
    return relationship_from_row(row);
}

Result<EntityRelationship> create_relationship(const db::Pool& pool, UserId user,
                                               const models::CreateRelationshipRequest& request) {
    auto connection = TRY(pool.acquire());
    return create_relationship(*connection, user, request);
}

Result<void> delete_relationship(const db::Pool& pool, UserId user, const Uuid& relationship_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM custom_entity_relationships WHERE relationship_id = $1 AND user_id = $2",
        relationship_id, user.value));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

Result<std::vector<models::RelationshipLinkCount>> link_counts(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "SELECT r.relationship_id, COUNT(l.link_id)::bigint AS link_count FROM custom_entity_relationships r "
        "LEFT JOIN custom_entity_row_links l ON l.relationship_id = r.relationship_id "
        "WHERE r.user_id = $1 GROUP BY r.relationship_id",
        user.value));
    std::vector<models::RelationshipLinkCount> counts;
    for (const auto& row : result.rows())
        counts.push_back({TRY(row.uuid("relationship_id")), TRY(row.int64("link_count"))});
    return counts;
}

Result<RowLink> create_link(const db::Pool& pool, UserId user, const Uuid& relationship_id,
                            const models::LinkRowsRequest& request) {
    auto connection = TRY(pool.acquire());
    auto relationship = TRY(read_relationship(*connection, user, relationship_id));
    TRY(require_row_of_type(*connection, user, request.source_row_id, relationship.source_entity_type_id,
                            "source_row_id"));
    TRY(require_row_of_type(*connection, user, request.target_row_id, relationship.target_entity_type_id,
                            "target_row_id"));
    // Insert and read back in one statement: an existing link is answered
    // as it stands, so that creating a link is idempotent.
    auto row = TRY(connection->query_one(
        fmt::format(
            "WITH ins AS (INSERT INTO custom_entity_row_links (relationship_id, source_row_id, "
            "target_row_id) "
            "VALUES ($1, $2, $3) ON CONFLICT (relationship_id, source_row_id, target_row_id) DO NOTHING "
            "RETURNING {0}) "
            "SELECT * FROM ins UNION ALL SELECT {0} FROM custom_entity_row_links "
            "WHERE relationship_id = $1 AND source_row_id = $2 AND target_row_id = $3 LIMIT 1",
            kLinkColumns),
        relationship_id, request.source_row_id, request.target_row_id));
    return link_from_row(row);
}

Result<void> delete_link(const db::Pool& pool, UserId user, const Uuid& relationship_id,
                         const Uuid& source_row_id, const Uuid& target_row_id) {
    auto connection = TRY(pool.acquire());
    TRY(read_relationship(*connection, user, relationship_id));
    TRY(
        connection->execute("DELETE FROM custom_entity_row_links WHERE relationship_id = $1 AND "
                            "source_row_id = $2 AND target_row_id = $3",
                            relationship_id, source_row_id, target_row_id));
    return {};
}

// Both queries take each link once from every end that is a row of the
// type: a link between two of its rows shows at both, a link of a row to
// itself twice at that row.
Result<std::vector<models::RowLinkCount>> row_link_counts(const db::Pool& pool, UserId user,
                                                          EntityTypeId entity_type) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "WITH {} SELECT combined.row_id, combined.relationship_id, combined.relationship_name, "
            "COUNT(*)::bigint AS link_count FROM ("
            "SELECT l.source_row_id AS row_id, rel.relationship_id, rel.name AS relationship_name "
            "FROM custom_entity_row_links l "
            "JOIN custom_entity_relationships rel ON rel.relationship_id = l.relationship_id "
            "JOIN type_rows r ON r.row_id = l.source_row_id WHERE rel.user_id = $2 "
            "UNION ALL "
            "SELECT l.target_row_id AS row_id, rel.relationship_id, rel.name AS relationship_name "
            "FROM custom_entity_row_links l "
            "JOIN custom_entity_relationships rel ON rel.relationship_id = l.relationship_id "
            "JOIN type_rows r ON r.row_id = l.target_row_id WHERE rel.user_id = $2"
            ") combined GROUP BY combined.row_id, combined.relationship_id, combined.relationship_name "
            "ORDER BY combined.row_id, combined.relationship_name, combined.relationship_id",
            kTypeRows),
        entity_type.value, user.value));
    std::vector<models::RowLinkCount> counts;
    for (const auto& row : result.rows())
        counts.push_back({TRY(row.uuid("row_id")), TRY(row.uuid("relationship_id")),
                          TRY(row.text("relationship_name")), TRY(row.int64("link_count"))});
    return counts;
}

Result<std::vector<models::RowLinkPair>> row_link_pairs(const db::Pool& pool, UserId user,
                                                        EntityTypeId entity_type) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "WITH {} SELECT combined.row_id, combined.linked_row_id, combined.relationship_id, "
            "combined.relationship_name FROM ("
            "SELECT l.source_row_id AS row_id, l.target_row_id AS linked_row_id, rel.relationship_id, "
            "rel.name AS relationship_name, l.created_at FROM custom_entity_row_links l "
            "JOIN custom_entity_relationships rel ON rel.relationship_id = l.relationship_id "
            "JOIN type_rows r ON r.row_id = l.source_row_id WHERE rel.user_id = $2 "
            "UNION ALL "
            "SELECT l.target_row_id AS row_id, l.source_row_id AS linked_row_id, rel.relationship_id, "
            "rel.name AS relationship_name, l.created_at FROM custom_entity_row_links l "
            "JOIN custom_entity_relationships rel ON rel.relationship_id = l.relationship_id "
            "JOIN type_rows r ON r.row_id = l.target_row_id WHERE rel.user_id = $2"
            ") combined ORDER BY combined.row_id, combined.relationship_name, combined.created_at",
            kTypeRows),
        entity_type.value, user.value));
    std::vector<models::RowLinkPair> pairs;
    for (const auto& row : result.rows())
        pairs.push_back({TRY(row.uuid("row_id")), TRY(row.uuid("linked_row_id")),
                         TRY(row.uuid("relationship_id")), TRY(row.text("relationship_name"))});
    return pairs;
}

Result<std::vector<EntityRow>> get_linked_rows(const db::Pool& pool, UserId user, const Uuid& relationship_id,
                                               const Uuid& source_row_id) {
    auto connection = TRY(pool.acquire());
    auto relationship = TRY(read_relationship(*connection, user, relationship_id));
    auto links = TRY(connection->execute(
        "SELECT target_row_id FROM custom_entity_row_links WHERE relationship_id = $1 AND source_row_id = $2",
        relationship_id, source_row_id));
    auto target_ids = uuids_from(links, "target_row_id");
    std::vector<EntityRow> rows;
    if (target_ids.empty()) return rows;

    auto target_type = TRY(read_entity_type(*connection, user, relationship.target_entity_type_id));
    if (!target_type) return rows;
    auto storage = TRY(row_storage::storage_for(
        *target_type, models::entity_type::parse_field_definitions_or_empty(target_type->field_definitions)));
    for (const auto& target_id : target_ids) {
        auto row = row_storage::get_row(*connection, storage, user.value, target_id);
        if (row) {
            rows.push_back(std::move(*row));
        } else if (row.error().kind() != error::ErrorKind::NotFound) {
            return std::unexpected(row.error());
        }
    }
    std::ranges::sort(rows, [](const EntityRow& left, const EntityRow& right) {
        return left.created_at != right.created_at ? left.created_at > right.created_at
                                                   : left.row_id < right.row_id;
    });
    return rows;
}

namespace {

// A reference field and the relationship its links go under.
struct ReferencePair {
    const FieldDefinition* field;
    const EntityRelationship* relationship;
};

std::vector<ReferencePair> reference_pairs(const Uuid& entity_type_id, const FieldDefinitions& fields,
                                           const std::vector<EntityRelationship>& relationships) {
    std::vector<ReferencePair> pairs;
    for (const auto& field : fields) {
        if (!models::entity_type::is_reference_field(field)) continue;
        auto found = std::ranges::find_if(relationships, [&](const EntityRelationship& relationship) {
            return relationship.source_entity_type_id == entity_type_id && relationship.name == field.name;
        });
        if (found != relationships.end()) pairs.push_back({&field, &*found});
    }
    return pairs;
}

// A lone text names one target unless it is empty; in a list every text
// counts, an empty one too, and other values are passed over.
std::vector<std::string> reference_texts(const nlohmann::json& data, const std::string& field_name) {
    std::vector<std::string> texts;
    if (!data.is_object()) return texts;
    auto value = data.find(field_name);
    if (value == data.end()) return texts;
    if (value->is_string()) {
        if (!value->get_ref<const std::string&>().empty()) texts.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        for (const auto& element : *value)
            if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

// The target of a text that is no row id: the first of the user's rows of
// the target type whose field holds that text. A lookup that fails names
// no target.
std::optional<Uuid> find_target_by_value(db::Connection& connection, UserId user,
                                         const std::optional<models::EntityType>& target_type,
                                         const std::string& field_name, const std::string& text) {
    if (!target_type) return std::nullopt;
    Result<std::optional<db::Row>> found = std::optional<db::Row>();
    if (target_type->table_name) {
        auto table = NativeTable::from_stored(*target_type->table_name);
        if (!table) return std::nullopt;
        auto column = db::quote_ident(ddl_builder::sanitize_column_name(field_name));
        found = connection.query_opt(
            fmt::format("SELECT row_id FROM {} WHERE user_id = $1 AND {}::text = $2 LIMIT 1", table->name(),
                        column),
            user.value, text);
    } else {
        found = connection.query_opt(
            "SELECT row_id FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2 AND data->>$3 "
            "= $4 "
            "LIMIT 1",
            target_type->entity_type_id, user.value, field_name, text);
    }
    if (!found || !*found) return std::nullopt;
    auto id = (*found)->uuid("row_id");
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

Result<std::vector<models::EntityType>> read_entity_types(db::Connection& connection, UserId user) {
    auto result = TRY(connection.execute(
        fmt::format(
            "SELECT {} FROM custom_entity_types WHERE user_id = $1 ORDER BY created_at, entity_type_id",
            entity_type_service::entity_type_columns()),
        user.value));
    std::vector<models::EntityType> types;
    for (const auto& row : result.rows())
        types.push_back(TRY(entity_type_service::entity_type_from_row(row)));
    return types;
}

}  // namespace

Result<std::uint64_t> backfill_links(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto types = TRY(read_entity_types(*connection, user));
    auto relationships = TRY(relationships_from(TRY(connection->execute(
        fmt::format("SELECT {} FROM custom_entity_relationships WHERE user_id = $1 ORDER BY created_at, "
                    "relationship_id",
                    kRelationshipColumns),
        user.value))));
    auto type_of = [&](const Uuid& id) -> std::optional<models::EntityType> {
        auto found = std::ranges::find_if(
            types, [&](const models::EntityType& type) { return type.entity_type_id == id; });
        return found == types.end() ? std::nullopt : std::optional<models::EntityType>(*found);
    };

    std::uint64_t links_created = 0;
    for (const auto& type : types) {
        auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
        if (!fields) continue;
        auto pairs = reference_pairs(type.entity_type_id, *fields, relationships);
        if (pairs.empty()) continue;
        auto storage = row_storage::storage_for(type, *fields);
        if (!storage) continue;
        auto rows = row_storage::list_rows(*connection, *storage, user.value);
        if (!rows) {
            // A native table that cannot be read is passed over; the shared
            // table failing is the database failing.
            if (storage->is_native()) continue;
            return std::unexpected(rows.error());
        }
        for (const auto& row : *rows) {
            for (const auto& [field, relationship] : pairs) {
                auto texts = reference_texts(row.data, field->name);
                if (texts.empty()) continue;
                std::vector<Uuid> targets;
                auto target_type = type_of(relationship->target_entity_type_id);
                for (const auto& text : texts) {
                    if (auto id = Uuid::parse(text)) {
                        targets.push_back(*id);
                    } else if (field->reference_target_field) {
                        if (auto id = find_target_by_value(*connection, user, target_type,
                                                           *field->reference_target_field, text))
                            targets.push_back(*id);
                    }
                }
                for (const auto& target : targets) {
                    auto inserted = TRY(connection->execute(
                        "INSERT INTO custom_entity_row_links (relationship_id, source_row_id, target_row_id) "
                        "VALUES ($1, $2, $3) ON CONFLICT (relationship_id, source_row_id, target_row_id) DO "
                        "NOTHING",
                        relationship->relationship_id, row.row_id, target));
                    links_created += static_cast<std::uint64_t>(inserted.affected());
                }
            }
        }
    }
    return links_created;
}

}  // namespace orvel_backend::services::relationship_service
