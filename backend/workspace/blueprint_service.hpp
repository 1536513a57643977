#pragma once

// Blueprints: the system catalogue (written by migrations, readable by every
// user, never changed through here) and each user's own; storing, changing
// and deleting them; applying one, which builds a new group with the
// manifest's entity types, relationships, saved views and prompt templates;
// and exporting chosen entity types as a new blueprint.
//
// A blueprint that is neither a system one nor the caller's reads exactly
// like a missing one.

#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "workspace/blueprint.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::blueprint_service {

inline constexpr std::string_view kNotFoundMessage = "not found";
// Saved views of an entity type's table are kept under this key followed by
// the type's id: the key the interface lists a type's views by.
inline constexpr std::string_view kEntityViewContextPrefix = "entity-";

using orvel_backend::UserId;

// System blueprints first, then the user's own, each by name.
Result<std::vector<models::Blueprint>> list_blueprints(const db::Pool& pool, UserId user);

// NotFound "not found" unless the blueprint is a system one or the user's.
Result<models::Blueprint> get_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id);
Result<models::Blueprint> get_blueprint(db::Connection& connection, UserId user, const Uuid& blueprint_id);

// Stores the manifest exactly as given once it reads as a manifest
// (BadRequest "Invalid manifest: <reader's text>" otherwise); version "1.0"
// unless the request names one.
Result<models::Blueprint> create_blueprint(const db::Pool& pool, UserId user,
                                           const models::CreateBlueprintRequest& request);

// Replaces the given columns of the user's own blueprint. BadRequest "Cannot
// edit system blueprints" for a system one (whatever the body), NotFound as
// for get_blueprint, and the manifest check as at creation.
Result<models::Blueprint> update_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id,
                                           const models::UpdateBlueprintRequest& request);

// BadRequest "Cannot delete system blueprints"; NotFound as for get_blueprint.
// Groups applied from it stay, with their link cleared.
Result<void> delete_blueprint(const db::Pool& pool, UserId user, const Uuid& blueprint_id);

// Builds the blueprint's structure for the user in one transaction: a
// failure anywhere (an entity type the manifest describes badly, a ref that
// names no entry, a refused relationship) leaves nothing behind. Every ref of
// a relationship, saved view and template is checked before anything is
// written; a reference field whose ref names no entry is made without a
// referenced type. A non-empty name_prefix, one blank, then the name, names
// the group and each entity type.
Result<models::BlueprintApplyResult> apply_blueprint(const db::Pool& pool, UserId user,
                                                     const Uuid& blueprint_id,
                                                     const models::ApplyBlueprintRequest& request);

// Writes the user's chosen entity types, with the relationships, saved views
// and templates that lie wholly among them, as a new blueprint of the user.
// A type's ref is its name in lower case with blanks as "_"; a ref that two
// types would share gets "_2", "_3", ... on the later ones. An id given twice
// is exported once. BadRequest "At least one entity type ID is required" for
// an empty list; NotFound "not found" for an id that is not the user's type,
// and then nothing is stored.
Result<models::Blueprint> export_blueprint(const db::Pool& pool, UserId user,
                                           const models::ExportBlueprintRequest& request);

// The export of the entity types of the user's group (by name). NotFound for
// a group that is not the user's; BadRequest "Group has no entity types to
// export" for one without types.
Result<models::Blueprint> export_group_blueprint(const db::Pool& pool, UserId user, const Uuid& group_id,
                                                 const models::ExportBlueprintFromGroupRequest& request);

// The ref export gives an entity type's name: full Unicode lower case, each
// blank (U+0020) an underscore.
std::string ref_for_name(std::string_view name);

}  // namespace orvel_backend::services::blueprint_service
