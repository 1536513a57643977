#include "entities/view_settings_service.hpp"

#include <fmt/format.h>

#include <chrono>

#include "db/pool.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::view_settings_service {
namespace {

using Json = nlohmann::json;
namespace qb = query_builder;

const std::string kSettingsColumns = fmt::format(
    "entity_type_id::text AS entity_type_id, user_id::text AS user_id, column_reducers::text AS "
    "column_reducers, "
    "{} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

Result<models::EntityTypeViewSettings> settings_from(const db::Row& row) {
    models::EntityTypeViewSettings settings;
    settings.entity_type_id = TRY(row.uuid("entity_type_id"));
    settings.user_id = TRY(row.uuid("user_id"));
    settings.column_reducers = TRY(row.json("column_reducers"));
    settings.created_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    settings.updated_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return settings;
}

Result<void> check_shape(const Json& column_reducers) {
    if (!column_reducers.is_object())
        return std::unexpected(AppError::bad_request("column_reducers must be an object"));
    for (const auto& [column, names] : column_reducers.items()) {
        if (!names.is_array())
            return std::unexpected(AppError::bad_request(
                fmt::format("column_reducers['{}'] must be an array of reducer names", column)));
        for (const auto& name : names)
            if (!name.is_string())
                return std::unexpected(AppError::bad_request(
                    fmt::format("column_reducers['{}'] entries must be strings", column)));
    }
    return {};
}

}  // namespace

Result<models::EntityTypeViewSettings> get_view_settings(const db::Pool& pool, UserId user,
                                                         EntityTypeId entity_type) {
    TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        fmt::format("SELECT {} FROM entity_type_view_settings WHERE entity_type_id = $1 AND user_id = $2",
                    kSettingsColumns),
        entity_type.value, user.value);
    if (!row)
        return std::unexpected(
            AppError::internal(fmt::format("get view settings: {}", row.error().message())));
    if (*row) {
        auto settings = settings_from(**row);
        if (!settings)
            return std::unexpected(
                AppError::internal(fmt::format("get view settings: {}", settings.error().message())));
        return *settings;
    }
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return models::EntityTypeViewSettings{entity_type.value, user.value, Json::object(), now, now};
}

Result<models::EntityTypeViewSettings> upsert_view_settings(const db::Pool& pool, UserId user,
                                                            EntityTypeId entity_type,
                                                            const Json& column_reducers) {
    TRY(check_shape(column_reducers));
    TRY(entity_type_service::get_entity_type(pool, user, entity_type));
    auto connection = TRY(pool.acquire());
    auto row = connection->query_one(
        fmt::format("INSERT INTO entity_type_view_settings (entity_type_id, user_id, column_reducers) "
                    "VALUES ($1, $2, $3::jsonb) ON CONFLICT (entity_type_id, user_id) DO UPDATE SET "
                    "column_reducers = EXCLUDED.column_reducers, updated_at = now() RETURNING {}",
                    kSettingsColumns),
        entity_type.value, user.value, column_reducers);
    if (!row)
        return std::unexpected(
            AppError::internal(fmt::format("upsert view settings: {}", row.error().message())));
    auto settings = settings_from(*row);
    if (!settings)
        return std::unexpected(
            AppError::internal(fmt::format("upsert view settings: {}", settings.error().message())));
    return *settings;
}

}  // namespace orvel_backend::services::view_settings_service
