#include "workspace/entity_group_service.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "db/pool.hpp"
#include "entities/definition_requests.hpp"
#include "entities/query_builder.hpp"
#include "workspace/ownership.hpp"

namespace orvel_backend::services::entity_group_service {
namespace {

using models::EntityGroup;
namespace qb = query_builder;

const std::string kColumns = fmt::format(
    "group_id, user_id, name, description, icon, source_blueprint_id, {} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

models::UtcTime utc_time(std::int64_t micros) {
    return models::UtcTime(std::chrono::microseconds(micros));
}

Result<EntityGroup> group_from_row(const db::Row& row) {
    EntityGroup group;
    group.group_id = TRY(row.uuid("group_id"));
    group.user_id = TRY(row.uuid("user_id"));
    group.name = TRY(row.text("name"));
    group.description = TRY(row.opt_text("description"));
    group.icon = TRY(row.opt_text("icon"));
    group.source_blueprint_id = TRY(row.opt_uuid("source_blueprint_id"));
    group.created_at = utc_time(TRY(row.int64("created_at")));
    group.updated_at = utc_time(TRY(row.int64("updated_at")));
    return group;
}

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

}  // namespace

Result<EntityGroup> create_group(db::Connection& connection, UserId user,
                                 const models::CreateEntityGroupRequest& request) {
    if (request.source_blueprint_id)
        TRY(ownership::require_readable_blueprint(connection, user, *request.source_blueprint_id,
                                                  "source_blueprint_id"));
    auto row = TRY(connection.query_one(
        fmt::format("INSERT INTO entity_groups (user_id, name, description, icon, source_blueprint_id) "
                    "VALUES ($1, $2, $3, $4, $5) RETURNING {}",
                    kColumns),
        user.value, request.name, request.description, request.icon, request.source_blueprint_id));
    return group_from_row(row);
}

Result<EntityGroup> create_group(const db::Pool& pool, UserId user,
                                 const models::CreateEntityGroupRequest& request) {
    auto connection = TRY(pool.acquire());
    return create_group(*connection, user, request);
}

Result<EntityGroup> get_group(const db::Pool& pool, UserId user, const Uuid& group_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM entity_groups WHERE group_id = $1 AND user_id = $2", kColumns), group_id,
        user.value));
    if (!row) return std::unexpected(not_found());
    return group_from_row(*row);
}

Result<std::vector<EntityGroup>> list_groups(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM entity_groups WHERE user_id = $1 ORDER BY name, group_id", kColumns),
        user.value));
    std::vector<EntityGroup> groups;
    for (const auto& row : result.rows()) groups.push_back(TRY(group_from_row(row)));
    return groups;
}

Result<EntityGroup> update_group(const db::Pool& pool, UserId user, const Uuid& group_id,
                                 const models::UpdateEntityGroupRequest& request) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "UPDATE entity_groups SET name = COALESCE($3, name), description = COALESCE($4, description), "
            "icon = COALESCE($5, icon), updated_at = now() WHERE group_id = $1 AND user_id = $2 "
            "RETURNING {}",
            kColumns),
        group_id, user.value, request.name, request.description, request.icon));
    if (!row) return std::unexpected(not_found());
    return group_from_row(*row);
}

Result<void> delete_group(const db::Pool& pool, UserId user, const Uuid& group_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute("DELETE FROM entity_groups WHERE group_id = $1 AND user_id = $2",
                                          group_id, user.value));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

Result<bool> is_own_group(db::Connection& connection, UserId user, const Uuid& group_id) {
    auto row = TRY(connection.query_opt("SELECT 1 FROM entity_groups WHERE group_id = $1 AND user_id = $2",
                                        group_id, user.value));
    return row.has_value();
}

}  // namespace orvel_backend::services::entity_group_service
