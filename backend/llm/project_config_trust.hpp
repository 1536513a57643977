#pragma once

// Which project.json files a user trusts to name commands. A project folder
// can arrive with a repository, so a file found there is shown to the agent
// without its build, test and verify commands until the user confirms that
// exact file (by its SHA-256); a file this system wrote from its own
// detection is trusted as written. Any change to the file ends the trust.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "llm/morvex_project.hpp"

namespace orvel_backend::db {
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::project_config_trust {

// Lower-case hexadecimal SHA-256 of the file's bytes.
std::string config_sha256(std::string_view text);

// Trust this text of the root's project.json (the system's own writing).
Result<void> trust_written_config(const db::Pool& pool, UserId user, const std::string& root,
                                  std::string_view text);

// One project root's configuration as the settings show it for review.
struct ProjectConfigStatus {
    std::string root;
    std::optional<morvex_project::ProjectConfig> config;  // none: missing or unparsable
    std::optional<std::string> config_sha256;             // of the file as it is now
    bool is_confirmed = false;
};
MORVEX_RECORD(ProjectConfigStatus);

Result<ProjectConfigStatus> config_status(const db::Pool& pool, UserId user, const std::string& root);

// Trusts the root's project.json when it is still the file the user saw:
// bad request when the root is not one of the user's project roots or has no
// readable configuration, conflict when the file changed since.
Result<ProjectConfigStatus> confirm_config(const db::Pool& pool, UserId user, const std::string& root,
                                           std::string_view seen_sha256);

// The configuration the agent may act on: none when missing or unparsable;
// without its commands unless the file is trusted.
Result<std::optional<morvex_project::ProjectConfig>> config_for_agent(const db::Pool& pool, UserId user,
                                                                      const std::string& root);

}  // namespace orvel_backend::services::project_config_trust
