#include "conversations/conversation_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_ENUM_VALUES(ScopeMode, {None, "none"}, {Read, "read"}, {Write, "write"}, {ReadWrite, "read_write"})
MORVEX_ENUM_VALUES(ScopeExtensionMode, {Read, "read"}, {Write, "write"}, {ReadWrite, "read_write"})

// Defaulted lists and flags carry omit_when_empty so that the array form may
// leave them off its end, as it may every field with a default.

MORVEX_RECORD_FIELDS(CreateConversationRequest, optional("entry_point", &R::entry_point),
                     optional("entry_point_id", &R::entry_point_id),
                     defaulted("input_entity_type_ids", &R::input_entity_type_ids).omit_when_empty(),
                     optional("output_entity_type_id", &R::output_entity_type_id),
                     optional("input_row_ids", &R::input_row_ids), optional("path_id", &R::path_id),
                     optional("model", &R::model), optional("provider_kind", &R::provider_kind),
                     optional("cloud_provider", &R::cloud_provider),
                     optional("local_provider_id", &R::local_provider_id), optional("title", &R::title),
                     optional("workflow_id", &R::workflow_id), optional("enabled_tools", &R::enabled_tools),
                     optional("enabled_tools_preset_id", &R::enabled_tools_preset_id),
                     optional("persona_id", &R::persona_id),
                     defaulted("input_files", &R::input_files).omit_when_empty(),
                     defaulted("input_folders", &R::input_folders).omit_when_empty(),
                     defaulted("scope_to_paths", &R::scope_to_paths, false).omit_when_empty(),
                     defaulted("write_files", &R::write_files).omit_when_empty(),
                     defaulted("write_folders", &R::write_folders).omit_when_empty(),
                     defaulted("pre_attached_chunks", &R::pre_attached_chunks).omit_when_empty(),
                     defaulted("added_skill_ids", &R::added_skill_ids).omit_when_empty())

MORVEX_RECORD_FIELDS(InvokedSymbol, required("file_path", &R::file_path), required("name", &R::name))

MORVEX_RECORD_FIELDS(SendMessageRequest, required("message", &R::message),
                     defaulted("fs_roots", &R::fs_roots).omit_when_empty(),
                     defaulted("fs_write_roots", &R::fs_write_roots).omit_when_empty(),
                     defaulted("pinned_file_paths", &R::pinned_file_paths).omit_when_empty(),
                     defaulted("pinned_directory_paths", &R::pinned_directory_paths).omit_when_empty(),
                     optional("invoked_skill_name", &R::invoked_skill_name),
                     optional("invoked_protocol_name", &R::invoked_protocol_name),
                     optional("invoked_entity_type_id", &R::invoked_entity_type_id),
                     optional("invoked_row_id", &R::invoked_row_id),
                     optional("invoked_file_template_id", &R::invoked_file_template_id),
                     optional("invoked_workflow_id", &R::invoked_workflow_id),
                     defaulted("invoked_symbols", &R::invoked_symbols).omit_when_empty(),
                     defaulted("attached_chunks", &R::attached_chunks).omit_when_empty(),
                     defaulted("auto_approve", &R::auto_approve, false).omit_when_empty(),
                     defaulted("auto_continue", &R::auto_continue, false).omit_when_empty(),
                     defaulted("resolved_change_ids", &R::resolved_change_ids).omit_when_empty(),
                     defaulted("resolved_command_ids", &R::resolved_command_ids).omit_when_empty())

MORVEX_STYLED_RECORD_FIELDS(UpdateConversationRequest, record::kCompleteArray, optional("title", &R::title),
                            optional("capture_snapshots", &R::capture_snapshots))

MORVEX_RECORD_FIELDS(PatchSummaryRequest, three_state("user_summary", &R::user_summary),
                     three_state("final_manual_text", &R::final_manual_text), optional("mode", &R::mode))

// A record without fields reads any object (every key skipped) or an empty
// array; the field table cannot express "no fields" without a warning.
bool read_json(const record::Node& node, record::Cursor& cursor, RegenerateRequest&) {
    if (node.kind == record::Node::Kind::Object) return true;
    if (node.kind == record::Node::Kind::Array && node.elements.empty()) return true;
    return cursor.invalid_type(node, "struct RegenerateRequest");
}
void write_json(record::Writer& writer, const RegenerateRequest&) {
    writer.begin_object();
    writer.end_object();
}

MORVEX_RECORD_FIELDS(PatchContextConfigRequest, optional("default_n", &R::default_n),
                     optional("include_summary", &R::include_summary),
                     optional("include_pre_cut", &R::include_pre_cut))

MORVEX_RECORD_FIELDS(PatchMessageIncludeRequest, optional("included", &R::included).omit_when_absent())

MORVEX_RECORD_FIELDS(UpdateConversationModelRequest, optional("model", &R::model),
                     optional("provider_kind", &R::provider_kind),
                     optional("cloud_provider", &R::cloud_provider),
                     optional("local_provider_id", &R::local_provider_id))

MORVEX_RECORD_FIELDS(UpdateConversationModelResponse, required("model", &R::model),
                     optional("provider_kind", &R::provider_kind))

MORVEX_RECORD_FIELDS(UpdateConversationToolsRequest, three_state("enabled_tools", &R::enabled_tools))

MORVEX_RECORD_FIELDS(UpdateConversationMcpServersRequest,
                     required("active_mcp_servers", &R::active_mcp_servers))

MORVEX_RECORD_FIELDS(PreviewConversationRequest,
                     defaulted("input_entity_type_ids", &R::input_entity_type_ids).omit_when_empty(),
                     optional("enabled_tools", &R::enabled_tools),
                     optional("enabled_tools_preset_id", &R::enabled_tools_preset_id))

MORVEX_RECORD_FIELDS(PreviewConversationResponse,
                     optional("enabled_tools", &R::enabled_tools).omit_when_absent(),
                     optional("preset_id", &R::preset_id).omit_when_absent(),
                     optional("preset_name", &R::preset_name).omit_when_absent())

MORVEX_RECORD_FIELDS(ApplyLauncherRequest, required("launcher_id", &R::launcher_id))

MORVEX_RECORD_FIELDS(ExtendScopeRequest, required("entity_type_ids", &R::entity_type_ids),
                     defaulted("mode", &R::mode, ScopeExtensionMode::ReadWrite))

MORVEX_RECORD_FIELDS(SetScopeModeRequest, required("entity_type_id", &R::entity_type_id),
                     required("mode", &R::mode))

MORVEX_RECORD_FIELDS(ScopeChangeResponse, required("status", &R::status), required("mode", &R::mode),
                     required("input_entity_type_ids", &R::input_entity_type_ids),
                     required("output_entity_type_ids", &R::output_entity_type_ids))

MORVEX_RECORD_FIELDS(SetPathScopeRequest, defaulted("input_files", &R::input_files).omit_when_empty(),
                     defaulted("input_folders", &R::input_folders).omit_when_empty(),
                     defaulted("scope_to_paths", &R::scope_to_paths, false).omit_when_empty(),
                     optional("write_folders", &R::write_folders).omit_when_absent(),
                     three_state("primary_folder", &R::primary_folder))

MORVEX_RECORD_FIELDS(InterjectRequest, required("text", &R::text))

MORVEX_RECORD_FIELDS(InterjectResponse, required("message_id", &R::message_id),
                     required("status", &R::status))

MORVEX_RECORD_FIELDS(SpawnSideTaskRequest, required("instruction", &R::instruction),
                     required("selection_text", &R::selection_text),
                     optional("full_message", &R::full_message).omit_when_absent(),
                     optional("input_row_ids", &R::input_row_ids).omit_when_absent(),
                     optional("parent_session_id", &R::parent_session_id).omit_when_absent(),
                     defaulted("report_back", &R::report_back, false).omit_when_empty())

MORVEX_RECORD_FIELDS(SpawnSideTaskResponse, required("session_id", &R::session_id),
                     required("status", &R::status))

MORVEX_RECORD_FIELDS(ReplayToolCallRequest, defaulted("fs_roots", &R::fs_roots).omit_when_empty(),
                     defaulted("fs_write_roots", &R::fs_write_roots).omit_when_empty())

MORVEX_RECORD_FIELDS(ReplayToolCallResponse, required("content", &R::content),
                     required("is_error", &R::is_error),
                     optional("recovery", &R::recovery).omit_when_absent())

MORVEX_RECORD_FIELDS(CreateChecklistItemRequest, required("text", &R::text),
                     optional("after_id", &R::after_id).omit_when_absent())

MORVEX_RECORD_FIELDS(UpdateChecklistItemRequest, optional("text", &R::text).omit_when_absent(),
                     optional("position", &R::position).omit_when_absent())

MORVEX_RECORD_FIELDS(ExtractWorkflowRequest, required("name", &R::name),
                     optional("description", &R::description).omit_when_absent())

MORVEX_RECORD_FIELDS(RunWorkflowRequest, required("input_row_ids", &R::input_row_ids))

}  // namespace orvel_backend::models
