#pragma once

// The JSON bodies of the agent conversation routes: what a request may carry
// and what the small answers hold. Every request record is read by the rules
// of conversations/request_reading.hpp (exact keys, unknown keys skipped, a
// repeated key refused, null no substitute for a default); the handlers check
// the values afterwards.
//
// Field kinds, as the declarations show them:
//   std::optional<V>                  optional: absent and null both mean "not given"
//   std::optional<std::optional<V>>   three states: absent (keep), null (clear), a value (set)
//   anything else                     required, or defaulted when absent (null refused)

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// An entity type's place in a conversation's scope.
enum class ScopeMode { None, Read, Write, ReadWrite };
MORVEX_ENUM(ScopeMode);

// Which scope lists an extension adds to.
enum class ScopeExtensionMode { Read, Write, ReadWrite };
MORVEX_ENUM(ScopeExtensionMode);

// Conversation creation and messages

struct CreateConversationRequest {
    std::optional<std::string> entry_point;  // not given: "freeform"
    std::optional<Uuid> entry_point_id;
    std::vector<Uuid> input_entity_type_ids;
    std::optional<Uuid> output_entity_type_id;
    std::optional<std::vector<Uuid>> input_row_ids;  // not given differs from empty
    std::optional<Uuid> path_id;
    std::optional<std::string> model;
    std::optional<std::string> provider_kind;  // "cloud" or "local", checked by the handler
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
    std::optional<std::string> title;
    std::optional<Uuid> workflow_id;
    std::optional<std::vector<std::string>> enabled_tools;  // not given differs from empty
    std::optional<Uuid> enabled_tools_preset_id;
    std::optional<Uuid> persona_id;
    std::vector<std::string> input_files;
    std::vector<std::string> input_folders;
    bool scope_to_paths = false;
    std::vector<std::string> write_files;
    std::vector<std::string> write_folders;
    std::vector<Uuid> pre_attached_chunks;
    std::vector<Uuid> added_skill_ids;
};
MORVEX_RECORD(CreateConversationRequest);

// A code symbol the user mentioned in a message.
struct InvokedSymbol {
    std::string file_path;
    std::string name;
};
MORVEX_RECORD(InvokedSymbol);

struct SendMessageRequest {
    std::string message;
    std::vector<std::string> fs_roots;
    std::vector<std::string> fs_write_roots;
    std::vector<std::string> pinned_file_paths;
    std::vector<std::string> pinned_directory_paths;
    std::optional<std::string> invoked_skill_name;
    std::optional<std::string> invoked_protocol_name;
    std::optional<Uuid> invoked_entity_type_id;
    std::optional<Uuid> invoked_row_id;
    std::optional<Uuid> invoked_file_template_id;
    std::optional<Uuid> invoked_workflow_id;
    std::vector<InvokedSymbol> invoked_symbols;
    std::vector<Uuid> attached_chunks;
    bool auto_approve = false;
    bool auto_continue = false;
    std::vector<Uuid> resolved_change_ids;
    std::vector<Uuid> resolved_command_ids;
};
MORVEX_RECORD(SendMessageRequest);

// Conversation settings

struct UpdateConversationRequest {
    std::optional<std::string> title;
    std::optional<bool> capture_snapshots;
};
MORVEX_RECORD(UpdateConversationRequest);

struct PatchSummaryRequest {
    std::optional<std::optional<std::string>> user_summary;
    std::optional<std::optional<std::string>> final_manual_text;
    std::optional<std::string> mode;  // checked by the handler
};
MORVEX_RECORD(PatchSummaryRequest);

// No fields: any object is accepted.
struct RegenerateRequest {};
MORVEX_RECORD(RegenerateRequest);

struct PatchContextConfigRequest {
    std::optional<std::int32_t> default_n;
    std::optional<bool> include_summary;
    std::optional<bool> include_pre_cut;
};
MORVEX_RECORD(PatchContextConfigRequest);

struct PatchMessageIncludeRequest {
    std::optional<bool> included;  // not given: the override is removed
};
MORVEX_RECORD(PatchMessageIncludeRequest);

struct UpdateConversationModelRequest {
    std::optional<std::string> model;
    std::optional<std::string> provider_kind;
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
};
MORVEX_RECORD(UpdateConversationModelRequest);

struct UpdateConversationModelResponse {
    std::string model;
    std::optional<std::string> provider_kind;
};
MORVEX_RECORD(UpdateConversationModelResponse);

struct UpdateConversationToolsRequest {
    // Absent is refused by the handler; null clears; a list (even empty) sets.
    std::optional<std::optional<std::vector<std::string>>> enabled_tools;
};
MORVEX_RECORD(UpdateConversationToolsRequest);

struct UpdateConversationMcpServersRequest {
    std::vector<Uuid> active_mcp_servers;
};
MORVEX_RECORD(UpdateConversationMcpServersRequest);

struct PreviewConversationRequest {
    std::vector<Uuid> input_entity_type_ids;
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> enabled_tools_preset_id;
};
MORVEX_RECORD(PreviewConversationRequest);

// Every field is left out when not resolved; nothing resolved writes {}.
struct PreviewConversationResponse {
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> preset_id;
    std::optional<std::string> preset_name;
};
MORVEX_RECORD(PreviewConversationResponse);

// Launcher and scope

struct ApplyLauncherRequest {
    Uuid launcher_id;
};
MORVEX_RECORD(ApplyLauncherRequest);

struct ExtendScopeRequest {
    std::vector<Uuid> entity_type_ids;
    ScopeExtensionMode mode = ScopeExtensionMode::ReadWrite;
};
MORVEX_RECORD(ExtendScopeRequest);

struct SetScopeModeRequest {
    Uuid entity_type_id;
    ScopeMode mode = ScopeMode::None;
};
MORVEX_RECORD(SetScopeModeRequest);

// The answer of both scope routes: "status" is "ok" for a scope mode and
// "extended" for an extension; "mode" the mode's name.
struct ScopeChangeResponse {
    std::string status;
    std::string mode;
    std::vector<Uuid> input_entity_type_ids;
    std::vector<Uuid> output_entity_type_ids;
};
MORVEX_RECORD(ScopeChangeResponse);

struct SetPathScopeRequest {
    std::vector<std::string> input_files;
    std::vector<std::string> input_folders;
    bool scope_to_paths = false;
    std::optional<std::vector<std::string>> write_folders;  // not given: kept
    std::optional<std::optional<std::string>> primary_folder;
};
MORVEX_RECORD(SetPathScopeRequest);

// Interjections, side tasks and replays

struct InterjectRequest {
    std::string text;
};
MORVEX_RECORD(InterjectRequest);

struct InterjectResponse {
    Uuid message_id;
    std::string status = "queued";
};
MORVEX_RECORD(InterjectResponse);

struct SpawnSideTaskRequest {
    std::string instruction;
    std::string selection_text;
    std::optional<std::string> full_message;
    std::optional<std::vector<Uuid>> input_row_ids;
    std::optional<Uuid> parent_session_id;
    bool report_back = false;
};
MORVEX_RECORD(SpawnSideTaskRequest);

struct SpawnSideTaskResponse {
    Uuid session_id;
    std::string status = "started";
};
MORVEX_RECORD(SpawnSideTaskResponse);

struct ReplayToolCallRequest {
    std::vector<std::string> fs_roots;
    std::vector<std::string> fs_write_roots;
};
MORVEX_RECORD(ReplayToolCallRequest);

// `recovery` is written only when the tool gave one.
struct ReplayToolCallResponse {
    std::string content;
    bool is_error = false;
    std::optional<nlohmann::json> recovery;
};
MORVEX_RECORD(ReplayToolCallResponse);

// Checklist

struct CreateChecklistItemRequest {
    std::string text;
    std::optional<Uuid> after_id;
};
MORVEX_RECORD(CreateChecklistItemRequest);

struct UpdateChecklistItemRequest {
    std::optional<std::string> text;
    std::optional<std::int32_t> position;
};
MORVEX_RECORD(UpdateChecklistItemRequest);

// Workflows

struct ExtractWorkflowRequest {
    std::string name;
    std::optional<std::string> description;
};
MORVEX_RECORD(ExtractWorkflowRequest);

struct RunWorkflowRequest {
    std::vector<Uuid> input_row_ids;
};
MORVEX_RECORD(RunWorkflowRequest);

}  // namespace orvel_backend::models
