#pragma once

// The rows of one conversation as the session service returns them: the
// session itself, its stored messages and its recorded steps. Each JSON form
// writes every key, in field order, with null for an absent value.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

struct AgentSession {
    Uuid session_id;
    Uuid user_id;
    std::string entry_point;
    std::optional<Uuid> entry_point_id;
    std::optional<std::string> title;
    std::string status;
    std::vector<Uuid> input_entity_type_ids;
    std::vector<Uuid> output_entity_type_ids;
    // Null (no focus) stays apart from an empty list.
    std::optional<std::vector<Uuid>> input_row_ids;
    std::optional<Uuid> path_id;
    std::string model;
    std::string system_prompt;
    std::int64_t total_input_tokens = 0;
    std::int64_t total_output_tokens = 0;
    std::optional<Uuid> extracted_workflow_id;
    bool capture_snapshots = true;
    std::optional<std::string> pre_summary_text;
    std::optional<Uuid> pre_summary_anchor_message_id;
    std::optional<UtcTime> pre_summary_generated_at;
    std::optional<std::string> user_summary_text;
    std::optional<UtcTime> user_summary_updated_at;
    std::string final_summary_mode;
    std::optional<std::string> final_summary_manual_text;
    std::int32_t next_turn_default_n = 5;
    bool next_turn_include_summary = true;
    bool next_turn_include_pre_cut_messages = false;
    // Null: every tool of the registry; an empty list: every tool switched off.
    std::optional<std::vector<std::string>> enabled_tools;
    std::vector<Uuid> active_mcp_servers;
    std::optional<Uuid> preset_id;
    std::optional<Uuid> persona_id;
    std::vector<std::string> input_files;
    std::vector<std::string> input_folders;
    bool scope_to_orvel = false;
    std::vector<std::string> write_files;
    std::vector<std::string> write_folders;
    std::optional<std::string> primary_folder;
    std::optional<std::string> provider_kind;
    std::optional<std::string> cloud_provider;
    std::optional<Uuid> local_provider_id;
    std::optional<Uuid> parent_session_id;
    UtcTime created_at;
    UtcTime updated_at;
    std::optional<UtcTime> completed_at;
};
MORVEX_RECORD(AgentSession);

struct AgentMessage {
    Uuid message_id;
    Uuid session_id;
    std::string role;
    nlohmann::json content;
    std::optional<nlohmann::json> tool_calls;
    std::optional<std::vector<Uuid>> pending_change_ids;
    std::optional<std::int32_t> input_tokens;
    std::optional<std::int32_t> output_tokens;
    UtcTime created_at;
    bool is_interjection = false;
    // 0: it seeded an automatically continued turn; null: not delivered.
    std::optional<std::int32_t> delivered_iteration;
};
MORVEX_RECORD(AgentMessage);

struct AgentStep {
    Uuid step_id;
    Uuid session_id;
    std::int32_t step_order = 0;
    std::string step_type;
    std::optional<std::string> tool_name;
    std::optional<nlohmann::json> tool_input;
    std::optional<nlohmann::json> tool_output;
    std::optional<std::string> tool_use_id;
    std::optional<std::string> content;
    std::optional<bool> was_approved;
    std::optional<bool> was_edited;
    std::optional<nlohmann::json> original_tool_input;
    std::optional<std::int32_t> duration_ms;
    std::optional<std::int32_t> input_tokens;
    std::optional<std::int32_t> output_tokens;
    std::optional<std::vector<Uuid>> pending_change_ids;
    std::optional<nlohmann::json> pinned_references;
    std::optional<std::string> stop_reason;
    UtcTime created_at;
};
MORVEX_RECORD(AgentStep);

}  // namespace orvel_backend::models
