#include "files/tag_binding_service.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::tag_binding_service {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::services::tag_binding_service";
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kUndefinedTable = "42P01";
constexpr std::string_view kTagTriggered = "tag_triggered";

// Timestamps leave the database as whole microseconds since the epoch.
constexpr std::string_view kBindingColumns =
    "binding_id, user_id, tag, workflow_id, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at, "
    "(extract(epoch FROM deleted_at) * 1000000)::int8 AS deleted_at";
constexpr std::string_view kIgnoredTagColumns =
    "user_id, tag, (extract(epoch FROM ignored_at) * 1000000)::int8 AS ignored_at";

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_tag_character(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

Result<models::TagTime> read_time(const db::Row& row, std::string_view column) {
    return models::TagTime(std::chrono::microseconds(TRY(row.int64(column))));
}

Result<std::optional<models::TagTime>> read_optional_time(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (index && row.is_null(*index)) return std::optional<models::TagTime>();
    return std::optional<models::TagTime>(TRY(read_time(row, column)));
}

Result<models::TagWorkflowBinding> binding_from_row(const db::Row& row) {
    models::TagWorkflowBinding binding;
    binding.binding_id = TRY(row.uuid("binding_id"));
    binding.user_id = TRY(row.uuid("user_id"));
    binding.tag = TRY(row.text("tag"));
    binding.workflow_id = TRY(row.uuid("workflow_id"));
    binding.created_at = TRY(read_time(row, "created_at"));
    binding.updated_at = TRY(read_time(row, "updated_at"));
    binding.deleted_at = TRY(read_optional_time(row, "deleted_at"));
    return binding;
}

Result<models::TagBindingWithWorkflow> listed_binding_from_row(const db::Row& row) {
    models::TagBindingWithWorkflow binding;
    binding.binding_id = TRY(row.uuid("binding_id"));
    binding.user_id = TRY(row.uuid("user_id"));
    binding.tag = TRY(row.text("tag"));
    binding.workflow_id = TRY(row.uuid("workflow_id"));
    binding.workflow_name = TRY(row.text("workflow_name"));
    binding.workflow_execution_mode = TRY(row.text("workflow_execution_mode"));
    binding.created_at = TRY(read_time(row, "created_at"));
    binding.updated_at = TRY(read_time(row, "updated_at"));
    return binding;
}

Result<models::IgnoredTag> ignored_tag_from_row(const db::Row& row) {
    models::IgnoredTag ignored;
    ignored.user_id = TRY(row.uuid("user_id"));
    ignored.tag = TRY(row.text("tag"));
    ignored.ignored_at = TRY(read_time(row, "ignored_at"));
    return ignored;
}

Result<std::string> normalized_or_refused(std::string_view tag) {
    auto normalized = normalize_tag(tag);
    if (!normalized) return std::unexpected(AppError::bad_request(std::string(normalized.error())));
    return std::move(*normalized);
}

}  // namespace

std::expected<std::string, std::string_view> normalize_tag(std::string_view text) {
    auto tag = text::trim(text);
    if (tag.starts_with('#')) tag.remove_prefix(1);
    if (tag.empty()) return std::unexpected(kEmptyTag);
    if (!is_ascii_letter(tag.front())) return std::unexpected(kTagStart);
    for (char c : tag.substr(1))
        if (!is_tag_character(c)) return std::unexpected(kTagCharacters);
    return std::string(tag);
}

bool is_missing_workflows_table(const AppError& error) {
    const auto* cause = error.db_error();
    return cause && cause->sqlstate == kUndefinedTable &&
           cause->message.find("unified_workflows") != std::string::npos;
}

Result<std::vector<models::TagBindingWithWorkflow>> list_bindings(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = connection->execute(
        "SELECT b.binding_id, b.user_id, b.tag, b.workflow_id, w.name AS workflow_name, "
        "w.execution_mode AS workflow_execution_mode, "
        "(extract(epoch FROM b.created_at) * 1000000)::int8 AS created_at, "
        "(extract(epoch FROM b.updated_at) * 1000000)::int8 AS updated_at "
        "FROM tag_workflow_bindings b JOIN unified_workflows w ON w.workflow_id = b.workflow_id "
        "WHERE b.user_id = $1 AND b.deleted_at IS NULL ORDER BY b.tag",
        user.value);
    if (!result) {
        if (!is_missing_workflows_table(result.error())) return std::unexpected(result.error());
        log::debug(kLogTarget, "no workflows table yet: no tag binding can be listed");
        return std::vector<models::TagBindingWithWorkflow>();
    }
    std::vector<models::TagBindingWithWorkflow> bindings;
    bindings.reserve(static_cast<std::size_t>(result->size()));
    for (const auto& row : result->rows()) bindings.push_back(TRY(listed_binding_from_row(row)));
    return bindings;
}

Result<void> require_tag_triggered_workflow(const db::Pool& pool, UserId user, const Uuid& workflow_id) {
    auto not_found = [&] {
        return AppError::bad_request(fmt::format("Workflow {} not found", workflow_id.to_string()));
    };
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        "SELECT execution_mode FROM unified_workflows WHERE workflow_id = $1 AND user_id = $2", workflow_id,
        user.value);
    if (!row) {
        if (is_missing_workflows_table(row.error())) return std::unexpected(not_found());
        return std::unexpected(row.error());
    }
    if (!*row) return std::unexpected(not_found());
    auto mode = TRY((*row)->text("execution_mode"));
    if (mode == kTagTriggered) return {};
    return std::unexpected(
        AppError::bad_request(fmt::format("Workflow {} has execution_mode '{}'; only 'tag_triggered' "
                                          "workflows can be bound to a tag. Create the "
                                          "workflow with the \"Triggered by tag\" mode.",
                                          workflow_id.to_string(), mode)));
}

Result<models::TagWorkflowBinding> create_binding(const db::Pool& pool, UserId user, std::string_view tag,
                                                  const Uuid& workflow_id) {
    auto normalized = TRY(normalized_or_refused(tag));
    TRY(require_tag_triggered_workflow(pool, user, workflow_id));
    auto connection = TRY(pool.acquire());
    auto row =
        connection->query_one(fmt::format("INSERT INTO tag_workflow_bindings (user_id, tag, workflow_id) "
                                          "VALUES ($1, $2, $3) RETURNING {}",
                                          kBindingColumns),
                              user.value, normalized, workflow_id);
    if (!row) {
        const auto* cause = row.error().db_error();
        if (cause && cause->sqlstate == kUniqueViolation)
            return std::unexpected(AppError::conflict(fmt::format(
                "Tag #{} is already bound. Update or delete the existing binding first.", normalized)));
        return std::unexpected(row.error());
    }
    return binding_from_row(*row);
}

Result<models::TagWorkflowBinding> update_binding(const db::Pool& pool, UserId user, const Uuid& binding_id,
                                                  const Uuid& workflow_id) {
    TRY(require_tag_triggered_workflow(pool, user, workflow_id));
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("UPDATE tag_workflow_bindings SET workflow_id = $3, updated_at = now() "
                    "WHERE binding_id = $2 AND user_id = $1 AND deleted_at IS NULL RETURNING {}",
                    kBindingColumns),
        user.value, binding_id, workflow_id));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    return binding_from_row(*row);
}

Result<void> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id) {
    auto connection = TRY(pool.acquire());
    auto result =
        TRY(connection->execute("UPDATE tag_workflow_bindings SET deleted_at = now(), updated_at = now() "
                                "WHERE binding_id = $2 AND user_id = $1 AND deleted_at IS NULL",
                                user.value, binding_id));
    if (result.affected() == 0) return std::unexpected(AppError::not_found("not found"));
    return {};
}

Result<std::vector<models::IgnoredTag>> list_ignored_tags(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM ignored_tags WHERE user_id = $1 ORDER BY tag", kIgnoredTagColumns),
        user.value));
    std::vector<models::IgnoredTag> tags;
    tags.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) tags.push_back(TRY(ignored_tag_from_row(row)));
    return tags;
}

Result<models::IgnoredTag> ignore_tag(const db::Pool& pool, UserId user, std::string_view tag) {
    auto normalized = TRY(normalized_or_refused(tag));
    auto connection = TRY(pool.acquire());
    // The no-op update makes an existing row come back through RETURNING.
    auto row =
        TRY(connection->query_one(fmt::format("INSERT INTO ignored_tags (user_id, tag) VALUES ($1, $2) "
                                              "ON CONFLICT (user_id, tag) DO UPDATE SET tag = EXCLUDED.tag "
                                              "RETURNING {}",
                                              kIgnoredTagColumns),
                                  user.value, normalized));
    return ignored_tag_from_row(row);
}

Result<void> unignore_tag(const db::Pool& pool, UserId user, std::string_view tag) {
    auto normalized = TRY(normalized_or_refused(tag));
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute("DELETE FROM ignored_tags WHERE user_id = $1 AND tag = $2",
                                          user.value, normalized));
    if (result.affected() == 0) return std::unexpected(AppError::not_found("not found"));
    return {};
}

}  // namespace orvel_backend::services::tag_binding_service
