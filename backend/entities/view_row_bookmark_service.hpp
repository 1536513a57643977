#pragma once

// Row bookmarks: the row a user was reading in one table view, one per saved
// view and one per context's unsaved default view. A bookmark anchors to a
// row of either storage (native table or the shared one); the row's removal
// takes the bookmark along (a trigger, since no foreign key can span both).

#include <optional>
#include <string>
#include <string_view>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::models {

struct ViewRowBookmark {
    Uuid bookmark_id;
    Uuid user_id;
    std::string context_key;
    std::optional<Uuid> view_id;  // none: the context's unsaved default view; written as null
    Uuid row_id;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(ViewRowBookmark);

// PUT /api/orchestration/bookmarks.
struct UpsertViewRowBookmarkRequest {
    std::string context_key;
    std::optional<Uuid> view_id;
    Uuid row_id;
};
MORVEX_RECORD(UpsertViewRowBookmarkRequest);

}  // namespace orvel_backend::models

namespace orvel_backend::services::view_row_bookmark_service {

using models::UpsertViewRowBookmarkRequest;
using models::ViewRowBookmark;

// A bookmark's key: an absent view matches only the bookmark without a view.
struct BookmarkKey {
    std::string context_key;
    std::optional<Uuid> view_id;
};

Result<std::optional<ViewRowBookmark>> get_bookmark(const db::Pool& pool, UserId user,
                                                    const BookmarkKey& key);

// Replaces the bookmark of the key (a new id and times each time) in one
// transaction: a reader sees the old one or the new one, and a refused insert
// keeps the old one. NotFound "not found" before anything changes when the
// view or the row is not the user's, the context names another user's entity
// type, or the row is not of the type the context names.
Result<ViewRowBookmark> upsert_bookmark(const db::Pool& pool, UserId user,
                                        const UpsertViewRowBookmarkRequest& request);

// Removes the bookmark of the key; none there is no failure.
Result<void> delete_bookmark(const db::Pool& pool, UserId user, const BookmarkKey& key);

}  // namespace orvel_backend::services::view_row_bookmark_service
