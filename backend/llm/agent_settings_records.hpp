#pragma once

// The bodies of the agent shell, command list and project root settings.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "llm/project_config_trust.hpp"

namespace orvel_backend::models {

struct AgentShellResponse {
    std::optional<std::string> shell;
};
MORVEX_RECORD(AgentShellResponse);

// Absent, null and blank all clear the shell.
struct UpdateAgentShellRequest {
    std::optional<std::string> shell;
};
MORVEX_RECORD(UpdateAgentShellRequest);

struct CommandListResponse {
    std::vector<std::string> binaries;
    std::vector<std::string> builtin_binaries;
};
MORVEX_RECORD(CommandListResponse);

// The whole new list of the user's additions, for either list.
struct UpdateCommandListRequest {
    std::vector<std::string> binaries;
};
MORVEX_RECORD(UpdateCommandListRequest);

struct ProjectRootsResponse {
    std::vector<std::string> roots;
};
MORVEX_RECORD(ProjectRootsResponse);

struct UpdateProjectRootsRequest {
    std::vector<std::string> roots;
};
MORVEX_RECORD(UpdateProjectRootsRequest);

// The configuration of every stored project root, for the user to review.
struct ProjectConfigsResponse {
    std::vector<services::project_config_trust::ProjectConfigStatus> configs;
};
MORVEX_RECORD(ProjectConfigsResponse);

// The file the user reviewed, by the hash the review showed.
struct ConfirmProjectConfigRequest {
    std::string root;
    std::string config_sha256;
};
MORVEX_RECORD(ConfirmProjectConfigRequest);

}  // namespace orvel_backend::models
