#include "entities/view_row_bookmark_service.hpp"

#include <fmt/format.h>

#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/row_storage.hpp"
#include "entities/saved_view_service.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ViewRowBookmark, required("bookmark_id", &R::bookmark_id),
                     required("user_id", &R::user_id), required("context_key", &R::context_key),
                     required("view_id", &R::view_id), required("row_id", &R::row_id),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

MORVEX_STYLED_RECORD_FIELDS(UpsertViewRowBookmarkRequest, record::kCompleteArray,
                            required("context_key", &R::context_key), optional("view_id", &R::view_id),
                            required("row_id", &R::row_id))

}  // namespace orvel_backend::models

namespace orvel_backend::services::view_row_bookmark_service {
namespace {

using models::UtcTime;

constexpr std::string_view kColumns =
    "bookmark_id, user_id, context_key, view_id, row_id, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

constexpr std::string_view kDeleteByKey =
    "DELETE FROM view_row_bookmarks WHERE user_id = $1 AND context_key = $2 AND view_id IS NOT DISTINCT FROM "
    "$3";

AppError not_found() {
    return AppError::not_found(std::string(saved_view_service::kNotFound));
}

Result<ViewRowBookmark> bookmark_from_row(const db::Row& row) {
    ViewRowBookmark bookmark;
    bookmark.bookmark_id = TRY(row.uuid("bookmark_id"));
    bookmark.user_id = TRY(row.uuid("user_id"));
    bookmark.context_key = TRY(row.text("context_key"));
    bookmark.view_id = TRY(row.opt_uuid("view_id"));
    bookmark.row_id = TRY(row.uuid("row_id"));
    bookmark.created_at = UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    bookmark.updated_at = UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return bookmark;
}

// The view, the row and the context's type must all be the caller's, and a
// context that names a type holds only that type's rows.
Result<void> require_owned_targets(const db::Pool& pool, UserId user,
                                   const UpsertViewRowBookmarkRequest& request) {
    TRY(saved_view_service::require_owned_context(pool, user, request.context_key));
    auto connection = TRY(pool.acquire());
    if (request.view_id) {
        auto view = TRY(connection->query_opt("SELECT 1 FROM saved_views WHERE view_id = $1 AND user_id = $2",
                                              *request.view_id, user.value));
        if (!view) return std::unexpected(not_found());
    }
    auto row_type = TRY(row_storage::find_row_type(*connection, user.value, request.row_id));
    if (!row_type) return std::unexpected(not_found());
    auto context_type = saved_view_service::context_entity_type(request.context_key);
    if (context_type && *context_type != *row_type) return std::unexpected(not_found());
    return {};
}

}  // namespace

Result<std::optional<ViewRowBookmark>> get_bookmark(const db::Pool& pool, UserId user,
                                                    const BookmarkKey& key) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM view_row_bookmarks "
                    "WHERE user_id = $1 AND context_key = $2 AND view_id IS NOT DISTINCT FROM $3",
                    kColumns),
        user.value, key.context_key, key.view_id));
    if (!row) return std::optional<ViewRowBookmark>();
    return std::optional<ViewRowBookmark>(TRY(bookmark_from_row(*row)));
}

Result<ViewRowBookmark> upsert_bookmark(const db::Pool& pool, UserId user,
                                        const UpsertViewRowBookmarkRequest& request) {
    TRY(require_owned_targets(pool, user, request));
    auto tx = TRY(pool.transaction());
    // Two replacements of one key wait for each other instead of the later
    // insert failing on the unique index.
    TRY(
        tx->execute("SELECT pg_advisory_xact_lock(hashtextextended($1::text || '/' || $2 || '/' || "
                    "coalesce($3::text, ''), 1))",
                    user.value, request.context_key, request.view_id));
    TRY(tx->execute(kDeleteByKey, user.value, request.context_key, request.view_id));
    auto row = TRY(
        tx->query_one(fmt::format("INSERT INTO view_row_bookmarks (user_id, context_key, view_id, row_id) "
                                  "VALUES ($1, $2, $3, $4) RETURNING {}",
                                  kColumns),
                      user.value, request.context_key, request.view_id, request.row_id));
    auto bookmark = TRY(bookmark_from_row(row));
    TRY(tx.commit());
    return bookmark;
}

Result<void> delete_bookmark(const db::Pool& pool, UserId user, const BookmarkKey& key) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(kDeleteByKey, user.value, key.context_key, key.view_id));
    return {};
}

}  // namespace orvel_backend::services::view_row_bookmark_service
