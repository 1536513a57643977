#include "agent/tool_preset_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ToolPreset, required("preset_id", &R::preset_id), required("user_id", &R::user_id),
                     required("name", &R::name), required("included_categories", &R::included_categories),
                     required("also_include", &R::also_include), required("also_exclude", &R::also_exclude),
                     required("mcp_servers", &R::mcp_servers), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(ToolPresetSummary, required("preset_id", &R::preset_id), required("name", &R::name),
                     required("included_categories", &R::included_categories),
                     required("also_include_count", &R::also_include_count),
                     required("also_exclude_count", &R::also_exclude_count),
                     required("resolved_tool_count", &R::resolved_tool_count),
                     required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(ToolPresetSummaryList, required("presets", &R::presets))

MORVEX_RECORD_FIELDS(CreateToolPresetRequest, required("name", &R::name),
                     defaulted("included_categories", &R::included_categories),
                     defaulted("also_include", &R::also_include), defaulted("also_exclude", &R::also_exclude),
                     defaulted("mcp_servers", &R::mcp_servers))

MORVEX_RECORD_FIELDS(UpdateToolPresetRequest, optional("name", &R::name),
                     optional("included_categories", &R::included_categories),
                     optional("also_include", &R::also_include), optional("also_exclude", &R::also_exclude),
                     optional("mcp_servers", &R::mcp_servers))

MORVEX_RECORD_FIELDS(ToolTemplate, required("name", &R::name), required("description", &R::description),
                     required("included_categories", &R::included_categories),
                     required("also_include", &R::also_include), required("also_exclude", &R::also_exclude))

MORVEX_RECORD_FIELDS(ToolTemplateList, required("templates", &R::templates))

MORVEX_RECORD_FIELDS(ToolPresetBinding, required("binding_id", &R::binding_id),
                     required("user_id", &R::user_id), required("scope_kind", &R::scope_kind),
                     required("scope_id", &R::scope_id), required("preset_id", &R::preset_id),
                     required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(ToolPresetBindingRow, required("binding_id", &R::binding_id),
                     required("scope_kind", &R::scope_kind), required("scope_id", &R::scope_id),
                     required("scope_name", &R::scope_name), required("preset_id", &R::preset_id),
                     required("preset_name", &R::preset_name), required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(ToolPresetBindingList, required("bindings", &R::bindings))

MORVEX_RECORD_FIELDS(CreateToolPresetBindingRequest, required("scope_kind", &R::scope_kind),
                     required("scope_id", &R::scope_id), required("preset_id", &R::preset_id))

MORVEX_RECORD_FIELDS(UpdateToolPresetBindingRequest, required("preset_id", &R::preset_id))

}  // namespace orvel_backend::models
