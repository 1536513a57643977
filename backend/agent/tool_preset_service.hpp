#pragma once

// A user's tool presets: named selections of categories, single tools added
// or taken away, and MCP servers. A preset is resolved into a sorted tool
// list against the live catalogue, never stored resolved, so it follows the
// tools as they come and go.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/registry.hpp"
#include "agent/tool_preset_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::tool_preset_service {

using agent::registry::CataloguePairs;

// Newest updated_at first.
Result<std::vector<models::ToolPreset>> list_presets(const db::Pool& pool, UserId user);
Result<models::ToolPreset> get_preset(const db::Pool& pool, UserId user, const Uuid& preset_id);
Result<models::ToolPreset> create_preset(const db::Pool& pool, UserId user,
                                         const models::CreateToolPresetRequest& request);
Result<models::ToolPreset> update_preset(const db::Pool& pool, UserId user, const Uuid& preset_id,
                                         const models::UpdateToolPresetRequest& request);
// Built-in presets are refused (Forbidden).
Result<void> delete_preset(const db::Pool& pool, UserId user, const Uuid& preset_id);

// Absent when the user has no such preset; else its resolved tool names.
Result<std::optional<std::vector<std::string>>> get_preset_for_resolution(const db::Pool& pool,
                                                                          const CataloguePairs& pairs,
                                                                          UserId user, const Uuid& preset_id);

// The tools of the included categories, plus the also_include names the pairs
// know, minus also_exclude; ascending, without duplicates.
std::vector<std::string> resolve_preset_tools(const models::ToolPreset& preset, const CataloguePairs& pairs);
models::ToolPresetSummary summarize_preset(const models::ToolPreset& preset, const CataloguePairs& pairs);

// The trimmed name, at most 80 characters.
Result<std::string> validate_name(std::string_view name);
// A unique violation of (user, name) becomes Conflict; other errors pass.
AppError map_unique_violation(AppError error);

// The five built-in templates, in their fixed order.
std::span<const models::ToolTemplate> tool_templates();

}  // namespace orvel_backend::services::tool_preset_service
