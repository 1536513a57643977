#include "files/folder_binding_service.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"

namespace orvel_backend::services::folder_binding_service {
namespace {

using models::BindingScopeKind;
using models::FolderBinding;

// Timestamps leave the database as microseconds since the epoch, so that
// reading them depends on neither the session's time zone nor its date style.
constexpr std::string_view kColumns =
    "binding_id, user_id, scope_kind, scope_id, folder_path, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at";

Result<FolderBinding> binding_from_row(const db::Row& row) {
    FolderBinding binding;
    binding.binding_id = TRY(row.uuid("binding_id"));
    binding.user_id = TRY(row.uuid("user_id"));
    binding.scope_kind = TRY(row.text("scope_kind"));
    binding.scope_id = TRY(row.uuid("scope_id"));
    binding.folder_path = TRY(row.text("folder_path"));
    binding.created_at =
        decltype(binding.created_at)(std::chrono::microseconds(TRY(row.int64("created_at"))));
    return binding;
}

// The folder as stored: canonical and inside one of the user's read grants.
Result<std::string> granted_folder(const db::Pool& pool, UserId user, std::string_view trimmed) {
    auto canonical = TRY(file_access::canonical_grant_list({std::string(trimmed)}));
    TRY(file_access::effective_roots(pool, user, file_access::Access::Read, canonical));
    return canonical.front();
}

}  // namespace

Result<std::vector<FolderBinding>> list_for_scope(const db::Pool& pool, UserId user, BindingScopeKind kind,
                                                  const Uuid& scope_id) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->execute(
        fmt::format("SELECT {} FROM folder_bindings WHERE user_id = $1 AND scope_kind = $2 AND scope_id = $3 "
                    "ORDER BY folder_path",
                    kColumns),
        user.value, to_string(kind), scope_id));
    std::vector<FolderBinding> bindings;
    for (const auto& row : rows.rows()) bindings.push_back(TRY(binding_from_row(row)));
    return bindings;
}

Result<void> check_scope(const db::Pool& pool, UserId user, BindingScopeKind kind, const Uuid& scope_id) {
    auto statement =
        kind == BindingScopeKind::EntityType
            ? "SELECT entity_type_id FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2"
            : "SELECT group_id FROM entity_groups WHERE group_id = $1 AND user_id = $2";
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(statement, scope_id, user.value));
    if (!row)
        return std::unexpected(AppError::bad_request(
            fmt::format("scope {} {} not found", to_string(kind), scope_id.to_string())));
    return {};
}

Result<FolderBinding> create_binding(const db::Pool& pool, UserId user, BindingScopeKind kind,
                                     const Uuid& scope_id, std::string_view folder_path) {
    auto trimmed = text::trim(folder_path);
    if (trimmed.empty()) return std::unexpected(AppError::bad_request("folder_path cannot be empty"));
    auto folder = TRY(granted_folder(pool, user, trimmed));
    TRY(check_scope(pool, user, kind, scope_id));
    auto connection = TRY(pool.acquire());
    // The conflict branch rewrites the same value so that the existing row
    // is returned: creating a binding twice answers the first one.
    auto row = TRY(connection->query_one(
        fmt::format("INSERT INTO folder_bindings (user_id, scope_kind, scope_id, folder_path) "
                    "VALUES ($1, $2, $3, $4) "
                    "ON CONFLICT (user_id, scope_kind, scope_id, folder_path) "
                    "DO UPDATE SET folder_path = EXCLUDED.folder_path RETURNING {}",
                    kColumns),
        user.value, to_string(kind), scope_id, folder));
    return binding_from_row(row);
}

Result<bool> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM folder_bindings WHERE binding_id = $1 AND user_id = $2", binding_id, user.value));
    return result.affected() > 0;
}

}  // namespace orvel_backend::services::folder_binding_service
