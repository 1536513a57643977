#include "entities/saved_view_service.hpp"

#include <fmt/format.h>

#include "core/record_codec.hpp"
#include "db/pool.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(SavedView, required("view_id", &R::view_id), required("user_id", &R::user_id),
                     required("context_key", &R::context_key), required("name", &R::name),
                     required("config", &R::config), required("is_default", &R::is_default),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_STYLED_RECORD_FIELDS(CreateSavedViewRequest, record::kCompleteArray,
                            required("context_key", &R::context_key), required("name", &R::name),
                            required("config", &R::config), defaulted("is_default", &R::is_default))

MORVEX_STYLED_RECORD_FIELDS(UpdateSavedViewRequest, record::kCompleteArray, optional("name", &R::name),
                            optional("config", &R::config), optional("is_default", &R::is_default))

}  // namespace orvel_backend::models

namespace orvel_backend::services::saved_view_service {
namespace {

using models::UtcTime;

// Timestamps leave the database as microseconds since the epoch, so reading
// them depends on neither the session's time zone nor its date style.
constexpr std::string_view kColumns =
    "view_id, user_id, context_key, name, config, is_default, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

AppError not_found() {
    return AppError::not_found(std::string(kNotFound));
}

Result<UtcTime> read_time(const db::Row& row, std::string_view column) {
    return UtcTime(std::chrono::microseconds(TRY(row.int64(column))));
}

Result<SavedView> view_from_row(const db::Row& row) {
    SavedView view;
    view.view_id = TRY(row.uuid("view_id"));
    view.user_id = TRY(row.uuid("user_id"));
    view.context_key = TRY(row.text("context_key"));
    view.name = TRY(row.text("name"));
    view.config = TRY(row.json("config"));
    view.is_default = TRY(row.boolean("is_default"));
    view.created_at = TRY(read_time(row, "created_at"));
    view.updated_at = TRY(read_time(row, "updated_at"));
    return view;
}

// Serialises the writers that move a context's default until their
// transaction ends: without it two of them could each clear before the other
// sets, and the unique index would refuse the second instead of letting the
// later one win.
Result<void> lock_context(db::Connection& connection, UserId user, std::string_view context_key) {
    TRY(connection.execute("SELECT pg_advisory_xact_lock(hashtextextended($1::text || '/' || $2, 0))",
                           user.value, context_key));
    return {};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<Uuid> context_entity_type(std::string_view context_key) {
    for (std::string_view prefix : {"entity-", "entity_type:"}) {
        if (!starts_with(context_key, prefix)) continue;
        if (auto id = Uuid::parse(context_key.substr(prefix.size()))) return *id;
    }
    return std::nullopt;
}

Result<void> require_owned_context(const db::Pool& pool, UserId user, std::string_view context_key) {
    auto entity_type = context_entity_type(context_key);
    if (!entity_type) return {};
    auto connection = TRY(pool.acquire());
    auto owned = TRY(
        connection->query_opt("SELECT 1 FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2",
                              *entity_type, user.value));
    if (!owned) return std::unexpected(not_found());
    return {};
}

Result<void> clear_default(db::Connection& connection, UserId user, std::string_view context_key) {
    TRY(
        connection.execute("UPDATE saved_views SET is_default = false, updated_at = now() "
                           "WHERE user_id = $1 AND context_key = $2 AND is_default = true",
                           user.value, context_key));
    return {};
}

Result<std::vector<SavedView>> list_views(const db::Pool& pool, UserId user, std::string_view context_key) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(
        connection->execute(fmt::format("SELECT {} FROM saved_views WHERE user_id = $1 AND context_key = $2 "
                                        "ORDER BY is_default DESC, name",
                                        kColumns),
                            user.value, context_key));
    std::vector<SavedView> views;
    views.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) views.push_back(TRY(view_from_row(row)));
    return views;
}

Result<SavedView> create_view(const db::Pool& pool, UserId user, const CreateSavedViewRequest& request) {
    TRY(require_owned_context(pool, user, request.context_key));
    auto tx = TRY(pool.transaction());
    if (request.is_default) {
        TRY(lock_context(tx.connection(), user, request.context_key));
        TRY(clear_default(tx.connection(), user, request.context_key));
    }
    auto row = TRY(
        tx->query_one(fmt::format("INSERT INTO saved_views (user_id, context_key, name, config, is_default) "
                                  "VALUES ($1, $2, $3, $4, $5) RETURNING {}",
                                  kColumns),
                      user.value, request.context_key, request.name, request.config, request.is_default));
    auto view = TRY(view_from_row(row));
    TRY(tx.commit());
    return view;
}

Result<SavedView> get_view(const db::Pool& pool, UserId user, const Uuid& view_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM saved_views WHERE view_id = $1 AND user_id = $2", kColumns), view_id,
        user.value));
    if (!row) return std::unexpected(not_found());
    return view_from_row(*row);
}

Result<SavedView> update_view(const db::Pool& pool, UserId user, const Uuid& view_id,
                              const UpdateSavedViewRequest& request) {
    auto tx = TRY(pool.transaction());
    if (request.is_default.value_or(false)) {
        auto context = TRY(tx->query_opt(
            "SELECT context_key FROM saved_views WHERE view_id = $1 AND user_id = $2", view_id, user.value));
        if (!context) return std::unexpected(not_found());
        auto context_key = TRY(context->text("context_key"));
        TRY(lock_context(tx.connection(), user, context_key));
        TRY(clear_default(tx.connection(), user, context_key));
    }
    auto row = TRY(tx->query_opt(
        fmt::format("UPDATE saved_views SET name = COALESCE($3, name), config = COALESCE($4, config), "
                    "is_default = COALESCE($5, is_default), updated_at = now() "
                    "WHERE view_id = $1 AND user_id = $2 RETURNING {}",
                    kColumns),
        view_id, user.value, request.name, request.config, request.is_default));
    if (!row) return std::unexpected(not_found());
    auto view = TRY(view_from_row(*row));
    TRY(tx.commit());
    return view;
}

Result<void> delete_view(const db::Pool& pool, UserId user, const Uuid& view_id) {
    auto connection = TRY(pool.acquire());
    auto deleted = TRY(
        connection->query_opt("DELETE FROM saved_views WHERE view_id = $1 AND user_id = $2 RETURNING view_id",
                              view_id, user.value));
    if (!deleted) return std::unexpected(not_found());
    return {};
}

}  // namespace orvel_backend::services::saved_view_service
