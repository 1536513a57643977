#include "entities/custom_field_type_service.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "db/pool.hpp"

namespace orvel_backend::services::custom_field_type_service {
namespace {

using models::CustomFieldType;

// The unique index on (owner, name); its violation is the one failure a
// caller can mend, by choosing another name.
constexpr std::string_view kUniqueNameIndex = "idx_custom_field_types_user_name";
constexpr std::string_view kUniqueViolation = "23505";

// The ten columns of the record. Timestamps leave the database as
// microseconds since the epoch, so that reading them depends on neither the
// session's time zone nor its date style.
constexpr std::string_view kColumns =
    "type_id, user_id, name, description, base_type, validation_rules, display_config, is_system, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

Result<models::UtcTime> read_time(const db::Row& row, std::string_view column) {
    return models::UtcTime(std::chrono::microseconds(TRY(row.int64(column))));
}

Result<CustomFieldType> field_type_from_row(const db::Row& row) {
    CustomFieldType type;
    type.type_id = TRY(row.uuid("type_id"));
    type.user_id = TRY(row.opt_uuid("user_id"));
    type.name = TRY(row.text("name"));
    type.description = TRY(row.opt_text("description"));
    type.base_type = TRY(row.text("base_type"));
    type.validation_rules = TRY(row.json("validation_rules"));
    type.display_config = TRY(row.json("display_config"));
    type.is_system = TRY(row.boolean("is_system"));
    type.created_at = TRY(read_time(row, "created_at"));
    type.updated_at = TRY(read_time(row, "updated_at"));
    return type;
}

// A duplicate name is told apart by the violated index, never by the
// driver's wording; every other failure stays a database error.
AppError name_conflict_or(AppError error, std::string_view name) {
    const auto* db_error = error.db_error();
    if (db_error && db_error->sqlstate == kUniqueViolation && db_error->constraint == kUniqueNameIndex)
        return AppError::conflict(fmt::format("A custom field type named \"{}\" already exists", name));
    return error;
}

}  // namespace

Result<std::vector<CustomFieldType>> list_field_types(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(fmt::format("SELECT {} FROM custom_field_types "
                                                      "WHERE user_id = $1 OR is_system = true "
                                                      "ORDER BY is_system DESC, name",
                                                      kColumns),
                                          user.value));
    std::vector<CustomFieldType> types;
    types.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) types.push_back(TRY(field_type_from_row(row)));
    return types;
}

Result<CustomFieldType> get_field_type(const db::Pool& pool, FieldTypeId type, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row =
        TRY(connection->query_opt(fmt::format("SELECT {} FROM custom_field_types "
                                              "WHERE type_id = $1 AND (user_id = $2 OR is_system = true)",
                                              kColumns),
                                  type.value, user.value));
    if (!row) return std::unexpected(not_found());
    return field_type_from_row(*row);
}

Result<CustomFieldType> create_field_type(const db::Pool& pool, UserId user,
                                          const models::CreateCustomFieldTypeRequest& request) {
    TRY(models::validate(request));
    auto connection = TRY(pool.acquire());
    auto row = connection->query_one(
        fmt::format("INSERT INTO custom_field_types "
                    "(user_id, name, description, base_type, validation_rules, display_config) "
                    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING {}",
                    kColumns),
        user.value, request.name, request.description, request.base_type,
        request.validation_rules.value_or(nlohmann::json::object()),
        request.display_config.value_or(nlohmann::json::object()));
    if (!row) return std::unexpected(name_conflict_or(std::move(row).error(), request.name));
    return field_type_from_row(*row);
}

Result<CustomFieldType> update_field_type(const db::Pool& pool, FieldTypeId type, UserId user,
                                          const models::UpdateCustomFieldTypeRequest& request) {
    TRY(models::validate(request));
    auto found = TRY(get_field_type(pool, type, user));
    if (found.is_system)
        return std::unexpected(AppError::bad_request(std::string(kSystemTypeModifiedMessage)));

    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        fmt::format("UPDATE custom_field_types SET name = COALESCE($3, name), "
                    "description = COALESCE($4, description), base_type = COALESCE($5, base_type), "
                    "validation_rules = COALESCE($6, validation_rules), "
                    "display_config = COALESCE($7, display_config), updated_at = now() "
                    "WHERE type_id = $1 AND user_id = $2 RETURNING {}",
                    kColumns),
        type.value, user.value, request.name, request.description, request.base_type,
        request.validation_rules, request.display_config);
    if (!row)
        return std::unexpected(name_conflict_or(std::move(row).error(), request.name.value_or(found.name)));
    // The type was deleted between the read and the write.
    if (!*row) return std::unexpected(not_found());
    return field_type_from_row(**row);
}

Result<void> delete_field_type(const db::Pool& pool, FieldTypeId type, UserId user) {
    auto found = TRY(get_field_type(pool, type, user));
    if (found.is_system)
        return std::unexpected(AppError::bad_request(std::string(kSystemTypeDeletedMessage)));

    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM custom_field_types WHERE type_id = $1 AND user_id = $2", type.value, user.value));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

}  // namespace orvel_backend::services::custom_field_type_service
