#pragma once

// The records of recorded workflows, launchers and the small answers of
// their routes. Each JSON form writes every key in field order, null for an
// absent value.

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

// One agent_workflows row.
struct AgentWorkflow {
    Uuid workflow_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<Uuid> input_entity_type_id;
    std::optional<Uuid> output_entity_type_id;
    std::optional<Uuid> source_session_id;
    nlohmann::json steps = nlohmann::json::array();  // as stored, not interpreted
    bool require_approval = true;
    std::string status = "active";
    UtcTime created_at;
    UtcTime updated_at;
};
MORVEX_RECORD(AgentWorkflow);

// Absent and null both keep the stored value, so a description cannot be
// cleared here.
struct UpdateWorkflowRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<nlohmann::json> steps;
};
MORVEX_RECORD(UpdateWorkflowRequest);

// A chain a recorded workflow was promoted into.
struct PromotedWorkflow {
    Uuid workflow_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::optional<Uuid> derived_from_session_id;
    UtcTime created_at;
    UtcTime updated_at;
};
MORVEX_RECORD(PromotedWorkflow);

struct RunWorkflowResponse {
    std::int64_t runs = 0;
    std::vector<Uuid> session_ids;
    std::string status = "started";
};
MORVEX_RECORD(RunWorkflowResponse);

// The body of a conversation's decision on one staged change.
enum class ChangeVerification { Keep, Clear };
MORVEX_ENUM(ChangeVerification);

struct ChangeDecisionRequest {
    Uuid change_id;
    ChangeVerification verification_action = ChangeVerification::Keep;  // read and not used by a rejection
};
MORVEX_RECORD(ChangeDecisionRequest);

struct ChangeRejection {
    Uuid change_id;
    std::string status = "rejected";
};
MORVEX_RECORD(ChangeRejection);

// Launchers

struct LauncherSubjectRef {
    std::string scope_kind;  // "entity_type" or "group"
    Uuid scope_id;
    bool is_default = false;
};
MORVEX_RECORD(LauncherSubjectRef);

struct Launcher {
    Uuid launcher_id;
    Uuid user_id;
    std::string name;
    Uuid persona_id;
    std::optional<Uuid> tool_preset_id;
    std::vector<std::string> input_folders;
    bool scope_to_paths = false;
    std::vector<std::string> write_folders;
    std::optional<std::string> default_model;
    std::optional<std::string> default_provider_kind;
    std::optional<std::string> default_cloud_provider;
    std::optional<Uuid> default_local_provider_id;
    std::vector<Uuid> added_skills;
    bool is_built_in = false;
    std::vector<LauncherSubjectRef> subjects;
    UtcTime created_at;
    UtcTime updated_at;
    // Only for a launcher offered for a conversation: why it fits,
    // "contextless" or "context_match". Left out otherwise.
    std::optional<std::string> relevance;
};
MORVEX_RECORD(Launcher);

struct LauncherOffers {
    std::vector<Launcher> launchers;
};
MORVEX_RECORD(LauncherOffers);

struct ApplyLauncherResponse {
    std::string status = "switched";
    Uuid launcher_id;
    std::string launcher_name;
    Uuid persona_id;
    std::optional<Uuid> preset_id;
    std::optional<std::vector<std::string>> enabled_tools;
    std::vector<Uuid> input_entity_type_ids;
    std::vector<std::string> input_folders;
    std::vector<std::string> write_folders;
    bool scope_to_paths = false;
    std::string model;
    std::optional<std::string> provider_kind;
};
MORVEX_RECORD(ApplyLauncherResponse);

}  // namespace orvel_backend::models
