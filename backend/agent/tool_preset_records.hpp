#pragma once

// Tool presets, their templates and their bindings on the wire.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "files/folder_binding_records.hpp"

namespace orvel_backend::models {

using PresetTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of tool_presets as the service returns it (is_built_in stays inside).
struct ToolPreset {
    Uuid preset_id;
    Uuid user_id;
    std::string name;
    std::vector<std::string> included_categories;
    std::vector<std::string> also_include;
    std::vector<std::string> also_exclude;
    std::vector<Uuid> mcp_servers;
    PresetTime created_at{};
    PresetTime updated_at{};
};
MORVEX_RECORD(ToolPreset);

// One row of the preset list.
struct ToolPresetSummary {
    Uuid preset_id;
    std::string name;
    std::vector<std::string> included_categories;
    std::uint64_t also_include_count = 0;
    std::uint64_t also_exclude_count = 0;
    // Tool names the preset resolves to against this server's catalogue.
    std::uint64_t resolved_tool_count = 0;
    PresetTime updated_at{};
};
MORVEX_RECORD(ToolPresetSummary);

struct ToolPresetSummaryList {
    std::vector<ToolPresetSummary> presets;
};
MORVEX_RECORD(ToolPresetSummaryList);

// POST /api/agent/tool-presets: absent lists are empty, null lists refused.
struct CreateToolPresetRequest {
    std::string name;
    std::vector<std::string> included_categories;
    std::vector<std::string> also_include;
    std::vector<std::string> also_exclude;
    std::vector<Uuid> mcp_servers;
};
MORVEX_RECORD(CreateToolPresetRequest);

// PATCH /api/agent/tool-presets/{id}: absent and null both keep the stored value.
struct UpdateToolPresetRequest {
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> included_categories;
    std::optional<std::vector<std::string>> also_include;
    std::optional<std::vector<std::string>> also_exclude;
    std::optional<std::vector<Uuid>> mcp_servers;
};
MORVEX_RECORD(UpdateToolPresetRequest);

struct ToolTemplate {
    std::string name;
    std::string description;
    std::vector<std::string> included_categories;
    std::vector<std::string> also_include;
    std::vector<std::string> also_exclude;
};
MORVEX_RECORD(ToolTemplate);

struct ToolTemplateList {
    std::vector<ToolTemplate> templates;
};
MORVEX_RECORD(ToolTemplateList);

// One row of tool_preset_bindings.
struct ToolPresetBinding {
    Uuid binding_id;
    Uuid user_id;
    std::string scope_kind;
    Uuid scope_id;
    Uuid preset_id;
    PresetTime created_at{};
};
MORVEX_RECORD(ToolPresetBinding);

// One item of the binding list, with the names of subject and preset.
struct ToolPresetBindingRow {
    Uuid binding_id;
    std::string scope_kind;
    Uuid scope_id;
    std::string scope_name;
    Uuid preset_id;
    std::string preset_name;
    PresetTime created_at{};
};
MORVEX_RECORD(ToolPresetBindingRow);

struct ToolPresetBindingList {
    std::vector<ToolPresetBindingRow> bindings;
};
MORVEX_RECORD(ToolPresetBindingList);

struct CreateToolPresetBindingRequest {
    BindingScopeKind scope_kind = BindingScopeKind::EntityType;
    Uuid scope_id;
    Uuid preset_id;
};
MORVEX_RECORD(CreateToolPresetBindingRequest);

struct UpdateToolPresetBindingRequest {
    Uuid preset_id;
};
MORVEX_RECORD(UpdateToolPresetBindingRequest);

}  // namespace orvel_backend::models
