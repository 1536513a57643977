#include "workspace/file_template_service.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "db/pool.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::file_template_service {
namespace {

using models::FileTemplate;
namespace qb = services::query_builder;

const std::string kColumns = fmt::format(
    "template_id, user_id, name, description, body, file_extension, {} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

Result<FileTemplate> file_template_from_row(const db::Row& row) {
    FileTemplate file_template;
    file_template.template_id = TRY(row.uuid("template_id"));
    file_template.user_id = TRY(row.uuid("user_id"));
    file_template.name = TRY(row.text("name"));
    file_template.description = TRY(row.opt_text("description"));
    file_template.body = TRY(row.text("body"));
    file_template.file_extension = TRY(row.opt_text("file_extension"));
    file_template.created_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    file_template.updated_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return file_template;
}

}  // namespace

Result<FileTemplate> get_file_template(const db::Pool& pool, UserId user, const Uuid& template_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM file_templates WHERE template_id = $1 AND user_id = $2", kColumns),
        template_id, user.value));
    if (!row) return std::unexpected(not_found());
    return file_template_from_row(*row);
}

Result<std::vector<FileTemplate>> list_file_templates(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM file_templates WHERE user_id = $1 ORDER BY name, template_id", kColumns),
        user.value));
    std::vector<FileTemplate> templates;
    for (const auto& row : result.rows()) templates.push_back(TRY(file_template_from_row(row)));
    return templates;
}

Result<FileTemplate> create_file_template(const db::Pool& pool, UserId user,
                                          const models::CreateFileTemplateRequest& request) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        fmt::format("INSERT INTO file_templates (user_id, name, description, body, file_extension) "
                    "VALUES ($1, $2, $3, $4, $5) RETURNING {}",
                    kColumns),
        user.value, request.name, request.description, request.body, request.file_extension));
    return file_template_from_row(row);
}

Result<FileTemplate> update_file_template(const db::Pool& pool, UserId user, const Uuid& template_id,
                                          const models::UpdateFileTemplateRequest& request) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "UPDATE file_templates SET name = COALESCE($3, name), description = COALESCE($4, description), "
            "body = COALESCE($5, body), file_extension = COALESCE($6, file_extension) "
            "WHERE template_id = $1 AND user_id = $2 RETURNING {}",
            kColumns),
        template_id, user.value, request.name, request.description, request.body, request.file_extension));
    if (!row) return std::unexpected(not_found());
    return file_template_from_row(*row);
}

Result<void> delete_file_template(const db::Pool& pool, UserId user, const Uuid& template_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM file_templates WHERE template_id = $1 AND user_id = $2", template_id, user.value));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

}  // namespace orvel_backend::services::file_template_service
