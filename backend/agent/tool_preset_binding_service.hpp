#pragma once

// Bindings of a user's tool presets to entity types and entity groups: at
// most one per subject, many subjects per preset.

#include <optional>
#include <string>
#include <vector>

#include "agent/tool_preset_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::tool_preset_binding_service {

// Every entity-type binding before every group binding, each ordered by the
// subject's name (bytes). `kind` is the query's text, checked here.
Result<std::vector<models::ToolPresetBindingRow>> list_bindings(const db::Pool& pool, UserId user,
                                                                const std::optional<std::string>& kind);
Result<models::ToolPresetBinding> create_binding(const db::Pool& pool, UserId user,
                                                 const models::CreateToolPresetBindingRequest& request);
// Only the preset changes.
Result<models::ToolPresetBinding> update_binding(const db::Pool& pool, UserId user, const Uuid& binding_id,
                                                 const models::UpdateToolPresetBindingRequest& request);
Result<void> delete_binding(const db::Pool& pool, UserId user, const Uuid& binding_id);

}  // namespace orvel_backend::services::tool_preset_binding_service
