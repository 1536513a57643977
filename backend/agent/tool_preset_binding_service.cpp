#include "agent/tool_preset_binding_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/pool.hpp"

namespace orvel_backend::services::tool_preset_binding_service {
namespace {

using models::BindingScopeKind;
using models::ToolPresetBinding;
using models::ToolPresetBindingRow;

constexpr std::string_view kUniqueViolation = "23505";

constexpr std::string_view kColumns =
    "binding_id, user_id, scope_kind, scope_id, preset_id, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at";

// Subject table and id column come from this fixed pair, never from input.
struct Subject {
    std::string_view kind;
    std::string_view table;
    std::string_view id_column;
};
constexpr Subject kEntityType{"entity_type", "custom_entity_types", "entity_type_id"};
constexpr Subject kGroup{"group", "entity_groups", "group_id"};

const Subject& subject_of(BindingScopeKind kind) {
    return kind == BindingScopeKind::EntityType ? kEntityType : kGroup;
}

models::PresetTime time_from(std::int64_t micros) {
    return models::PresetTime(std::chrono::microseconds(micros));
}

Result<ToolPresetBinding> binding_from_row(const db::Row& row) {
    return ToolPresetBinding{
        .binding_id = TRY(row.uuid("binding_id")),
        .user_id = TRY(row.uuid("user_id")),
        .scope_kind = TRY(row.text("scope_kind")),
        .scope_id = TRY(row.uuid("scope_id")),
        .preset_id = TRY(row.uuid("preset_id")),
        .created_at = time_from(TRY(row.int64("created_at"))),
    };
}

Result<std::vector<ToolPresetBindingRow>> list_of_kind(db::Connection& connection, UserId user,
                                                       const Subject& subject,
                                                       const std::optional<std::string>& filter) {
    // The columns are read by position: two of them are called name.
    auto rows = TRY(connection.execute(
        fmt::format(
            "SELECT b.binding_id, b.scope_kind, b.scope_id, s.name, b.preset_id, p.name, "
            "(extract(epoch FROM b.created_at) * 1000000)::int8 "
            "FROM tool_preset_bindings b "
            "JOIN {0} s ON s.{1} = b.scope_id "
            "JOIN tool_presets p ON p.preset_id = b.preset_id "
            "WHERE b.user_id = $1 AND b.scope_kind = '{2}' AND ($2::text IS NULL OR $2::text = '{2}')",
            subject.table, subject.id_column, subject.kind),
        user.value, filter));
    std::vector<ToolPresetBindingRow> list;
    for (const auto& row : rows.rows()) {
        auto id = [&](int column) -> Result<Uuid> {
            auto text = TRY(row.text(column));
            auto parsed = Uuid::parse(text);
            if (!parsed) return std::unexpected(AppError::internal("unreadable id in a tool preset binding"));
            return *parsed;
        };
        list.push_back(ToolPresetBindingRow{
            .binding_id = TRY(id(0)),
            .scope_kind = TRY(row.text(1)),
            .scope_id = TRY(id(2)),
            .scope_name = TRY(row.text(3)),
            .preset_id = TRY(id(4)),
            .preset_name = TRY(row.text(5)),
            .created_at = time_from(TRY(row.int64(6))),
        });
    }
    return list;
}

Result<void> validate_preset(db::Connection& connection, UserId user, const Uuid& preset_id) {
    auto row = TRY(connection.query_opt(
        "SELECT preset_id FROM tool_presets WHERE preset_id = $1 AND user_id = $2", preset_id, user.value));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    return {};
}

Result<void> validate_scope(db::Connection& connection, UserId user, BindingScopeKind kind,
                            const Uuid& scope_id) {
    const auto& subject = subject_of(kind);
    auto row = TRY(connection.query_opt(
        fmt::format("SELECT {1} FROM {0} WHERE {1} = $1 AND user_id = $2", subject.table, subject.id_column),
        scope_id, user.value));
    if (!row)
        return std::unexpected(
            AppError::bad_request(fmt::format("scope {} {} not found", subject.kind, scope_id.to_string())));
    return {};
}

}  // namespace

Result<std::vector<ToolPresetBindingRow>> list_bindings(const db::Pool& pool, UserId user,
                                                        const std::optional<std::string>& kind) {
    if (kind && *kind != kEntityType.kind && *kind != kGroup.kind)
        return std::unexpected(AppError::bad_request(fmt::format("invalid scope_kind '{}'", *kind)));
    auto connection = TRY(pool.acquire());
    auto list = TRY(list_of_kind(*connection, user, kEntityType, kind));
    for (auto& row : TRY(list_of_kind(*connection, user, kGroup, kind))) list.push_back(std::move(row));
    std::ranges::stable_sort(list, [](const auto& left, const auto& right) {
        return std::tie(left.scope_kind, left.scope_name) < std::tie(right.scope_kind, right.scope_name);
    });
    return list;
}

Result<ToolPresetBinding> create_binding(const db::Pool& pool, UserId user,
                                         const models::CreateToolPresetBindingRequest& request) {
    auto connection = TRY(pool.acquire());
    TRY(validate_preset(*connection, user, request.preset_id));
    TRY(validate_scope(*connection, user, request.scope_kind, request.scope_id));
    auto row = connection->query_one(
        fmt::format("INSERT INTO tool_preset_bindings (user_id, scope_kind, scope_id, preset_id) "
                    "VALUES ($1, $2, $3, $4) RETURNING {}",
                    kColumns),
        user.value, subject_of(request.scope_kind).kind, request.scope_id, request.preset_id);
    if (!row) {
        auto cause = row.error().db_error();
        if (cause && cause->sqlstate == kUniqueViolation)
            return std::unexpected(AppError::conflict("this scope is already bound to a preset"));
        return std::unexpected(std::move(row).error());
    }
    return binding_from_row(*row);
}

Result<ToolPresetBinding> update_binding(const db::Pool& pool, UserId user, const Uuid& binding_id,
                                         const models::UpdateToolPresetBindingRequest& request) {
    auto connection = TRY(pool.acquire());
    TRY(validate_preset(*connection, user, request.preset_id));
    auto row = TRY(connection->query_opt(
        fmt::format("UPDATE tool_preset_bindings SET preset_id = $1 WHERE binding_id = $2 AND user_id = $3 "
                    "RETURNING {}",
                    kColumns),
        request.preset_id, binding_id, user.value));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    return binding_from_row(*row);
}

Result<void> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id) {
    auto connection = TRY(pool.acquire());
    auto deleted = TRY(connection->execute(
        "DELETE FROM tool_preset_bindings WHERE binding_id = $1 AND user_id = $2", binding_id, user.value));
    if (deleted.affected() == 0) return std::unexpected(AppError::not_found("not found"));
    return {};
}

}  // namespace orvel_backend::services::tool_preset_binding_service
