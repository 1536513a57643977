#include "files/folder_binding_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_ENUM_VALUES(BindingScopeKind, {EntityType, "entity_type"}, {Group, "group"})

MORVEX_RECORD_FIELDS(FolderBinding, required("binding_id", &R::binding_id), required("user_id", &R::user_id),
                     required("scope_kind", &R::scope_kind), required("scope_id", &R::scope_id),
                     required("folder_path", &R::folder_path), required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(FolderBindingList, required("bindings", &R::bindings))

MORVEX_RECORD_FIELDS(CreateFolderBindingRequest, required("scope_kind", &R::scope_kind),
                     required("scope_id", &R::scope_id), required("folder_path", &R::folder_path))

MORVEX_RECORD_FIELDS(FileSettings, required("reference_metadata_keys", &R::reference_metadata_keys))

}  // namespace orvel_backend::models
