#include "agent/agent_session_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(
    AgentSession, required("session_id", &R::session_id), required("user_id", &R::user_id),
    required("entry_point", &R::entry_point), optional("entry_point_id", &R::entry_point_id),
    optional("title", &R::title), required("status", &R::status),
    required("input_entity_type_ids", &R::input_entity_type_ids),
    required("output_entity_type_ids", &R::output_entity_type_ids),
    optional("input_row_ids", &R::input_row_ids), optional("path_id", &R::path_id),
    required("model", &R::model), required("system_prompt", &R::system_prompt),
    required("total_input_tokens", &R::total_input_tokens),
    required("total_output_tokens", &R::total_output_tokens),
    optional("extracted_workflow_id", &R::extracted_workflow_id),
    required("capture_snapshots", &R::capture_snapshots), optional("pre_summary_text", &R::pre_summary_text),
    optional("pre_summary_anchor_message_id", &R::pre_summary_anchor_message_id),
    optional("pre_summary_generated_at", &R::pre_summary_generated_at),
    optional("user_summary_text", &R::user_summary_text),
    optional("user_summary_updated_at", &R::user_summary_updated_at),
    required("final_summary_mode", &R::final_summary_mode),
    optional("final_summary_manual_text", &R::final_summary_manual_text),
    required("next_turn_default_n", &R::next_turn_default_n),
    required("next_turn_include_summary", &R::next_turn_include_summary),
    required("next_turn_include_pre_cut_messages", &R::next_turn_include_pre_cut_messages),
    optional("enabled_tools", &R::enabled_tools), required("active_mcp_servers", &R::active_mcp_servers),
    optional("preset_id", &R::preset_id), optional("persona_id", &R::persona_id),
    required("input_files", &R::input_files), required("input_folders", &R::input_folders),
    required("scope_to_orvel", &R::scope_to_orvel), required("write_files", &R::write_files),
    required("write_folders", &R::write_folders), optional("primary_folder", &R::primary_folder),
    optional("provider_kind", &R::provider_kind), optional("cloud_provider", &R::cloud_provider),
    optional("local_provider_id", &R::local_provider_id),
    optional("parent_session_id", &R::parent_session_id), required("created_at", &R::created_at),
    required("updated_at", &R::updated_at), optional("completed_at", &R::completed_at))

MORVEX_RECORD_FIELDS(AgentMessage, required("message_id", &R::message_id),
                     required("session_id", &R::session_id), required("role", &R::role),
                     required("content", &R::content), optional("tool_calls", &R::tool_calls),
                     optional("pending_change_ids", &R::pending_change_ids),
                     optional("input_tokens", &R::input_tokens), optional("output_tokens", &R::output_tokens),
                     required("created_at", &R::created_at), required("is_interjection", &R::is_interjection),
                     optional("delivered_iteration", &R::delivered_iteration))

MORVEX_RECORD_FIELDS(AgentStep, required("step_id", &R::step_id), required("session_id", &R::session_id),
                     required("step_order", &R::step_order), required("step_type", &R::step_type),
                     optional("tool_name", &R::tool_name), optional("tool_input", &R::tool_input),
                     optional("tool_output", &R::tool_output), optional("tool_use_id", &R::tool_use_id),
                     optional("content", &R::content), optional("was_approved", &R::was_approved),
                     optional("was_edited", &R::was_edited),
                     optional("original_tool_input", &R::original_tool_input),
                     optional("duration_ms", &R::duration_ms), optional("input_tokens", &R::input_tokens),
                     optional("output_tokens", &R::output_tokens),
                     optional("pending_change_ids", &R::pending_change_ids),
                     optional("pinned_references", &R::pinned_references),
                     optional("stop_reason", &R::stop_reason), required("created_at", &R::created_at))

}  // namespace orvel_backend::models
