#pragma once

// Folder bindings: a folder of the user's bound to a subject of the
// workspace (an entity type or an entity group) that it is about. The
// interface reads them to suggest folders for a subject.

#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "files/folder_binding_records.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::folder_binding_service {

// The user's bindings of one subject, by folder_path. A subject that does
// not exist, or is another user's, has none.
Result<std::vector<models::FolderBinding>> list_for_scope(const db::Pool& pool, UserId user,
                                                          models::BindingScopeKind kind,
                                                          const Uuid& scope_id);

// 400 "scope {kind} {id} not found" unless the subject exists and is the user's.
Result<void> check_scope(const db::Pool& pool, UserId user, models::BindingScopeKind kind,
                         const Uuid& scope_id);

// Binds the folder, or answers the existing binding of the same folder and
// subject. The folder, trimmed of white space, must be an existing absolute
// folder inside the user's read grants; it is stored canonical, so two
// spellings of one folder are one binding. Refusals (400), in order: blank
// "folder_path cannot be empty"; not a usable folder or outside the grants
// (the messages of file_access); the subject as check_scope.
Result<models::FolderBinding> create_binding(const db::Pool& pool, UserId user, models::BindingScopeKind kind,
                                             const Uuid& scope_id, std::string_view folder_path);

// Whether a binding of the user's was deleted.
Result<bool> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id);

}  // namespace orvel_backend::services::folder_binding_service
