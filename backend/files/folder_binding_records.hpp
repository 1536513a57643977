#pragma once

// Folder bindings and file settings on the wire.

#include <chrono>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// What a folder is bound to: an entity type or an entity group. Any other
// text is refused by the body reader (case matters).
enum class BindingScopeKind { EntityType, Group };
MORVEX_ENUM(BindingScopeKind);

// One row of folder_bindings.
struct FolderBinding {
    Uuid binding_id;
    Uuid user_id;
    std::string scope_kind;
    Uuid scope_id;
    std::string folder_path;
    std::chrono::sys_time<std::chrono::microseconds> created_at{};
};
MORVEX_RECORD(FolderBinding);

struct FolderBindingList {
    std::vector<FolderBinding> bindings;
};
MORVEX_RECORD(FolderBindingList);

// POST /api/agent/folder-bindings.
struct CreateFolderBindingRequest {
    BindingScopeKind scope_kind = BindingScopeKind::EntityType;
    Uuid scope_id;
    std::string folder_path;
};
MORVEX_RECORD(CreateFolderBindingRequest);

// PUT /api/settings/files, and the answer of both of its methods.
struct FileSettings {
    std::vector<std::string> reference_metadata_keys;
};
MORVEX_RECORD(FileSettings);

}  // namespace orvel_backend::models
