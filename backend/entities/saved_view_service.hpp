#pragma once

// Saved views: a user's named configurations of one table or board screen
// (its context key), with at most one default per user and context. The
// backend stores a view's config unchanged and never reads it.
//
// The one-default rule holds under concurrent writers: making a view the
// default clears the old one and sets the new one in one transaction that
// first takes a lock on (user, context), and a partial unique index on the
// table refuses a second default should anything bypass this service.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::db {
class Pool;
class Connection;
}  // namespace orvel_backend::db

namespace orvel_backend::models {

struct SavedView {
    Uuid view_id;
    Uuid user_id;
    std::string context_key;
    std::string name;
    nlohmann::json config;
    bool is_default = false;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(SavedView);

// POST /api/orchestration/views. `config` is required but may be JSON null,
// which is stored as that value.
struct CreateSavedViewRequest {
    std::string context_key;
    std::string name;
    nlohmann::json config;
    bool is_default = false;
};
MORVEX_RECORD(CreateSavedViewRequest);

// PATCH /api/orchestration/views/{id}: absent and null both leave a value as
// it is; a view never moves to another context.
struct UpdateSavedViewRequest {
    std::optional<std::string> name;
    std::optional<nlohmann::json> config;
    std::optional<bool> is_default;
};
MORVEX_RECORD(UpdateSavedViewRequest);

}  // namespace orvel_backend::models

namespace orvel_backend::services::saved_view_service {

using models::CreateSavedViewRequest;
using models::SavedView;
using models::UpdateSavedViewRequest;

inline constexpr std::string_view kNotFound = "not found";

// The entity type a context key names ("entity-{id}" for a type's table,
// "entity_type:{id}" as the blueprints write it); none for any other key.
std::optional<Uuid> context_entity_type(std::string_view context_key);

// NotFound "not found" unless a context key that names an entity type names
// one of the user's; other keys pass.
Result<void> require_owned_context(const db::Pool& pool, UserId user, std::string_view context_key);

// Unsets the default of the user's context, on the caller's connection (the
// caller's transaction, which should hold the context's lock).
Result<void> clear_default(db::Connection& connection, UserId user, std::string_view context_key);

// The user's views of the context: the default first, then by name.
Result<std::vector<SavedView>> list_views(const db::Pool& pool, UserId user, std::string_view context_key);

// Stores a new view; with is_default the context's old default is cleared in
// the same transaction. NotFound when the context names another user's type.
Result<SavedView> create_view(const db::Pool& pool, UserId user, const CreateSavedViewRequest& request);

// NotFound "not found" for a view that is not the user's.
Result<SavedView> get_view(const db::Pool& pool, UserId user, const Uuid& view_id);

// Applies the given fields; is_default true takes the default from the
// context's other view in the same transaction, false only unsets this one.
Result<SavedView> update_view(const db::Pool& pool, UserId user, const Uuid& view_id,
                              const UpdateSavedViewRequest& request);

// Removes the view and, through the table's cascade, its bookmarks.
Result<void> delete_view(const db::Pool& pool, UserId user, const Uuid& view_id);

}  // namespace orvel_backend::services::saved_view_service
