#include "llm/agent_settings_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(AgentShellResponse, optional("shell", &R::shell))
MORVEX_RECORD_FIELDS(UpdateAgentShellRequest, optional("shell", &R::shell))
MORVEX_RECORD_FIELDS(CommandListResponse, required("binaries", &R::binaries),
                     required("builtin_binaries", &R::builtin_binaries))
MORVEX_RECORD_FIELDS(UpdateCommandListRequest, required("binaries", &R::binaries))
MORVEX_RECORD_FIELDS(ProjectRootsResponse, required("roots", &R::roots))
MORVEX_RECORD_FIELDS(UpdateProjectRootsRequest, required("roots", &R::roots))
MORVEX_RECORD_FIELDS(ProjectConfigsResponse, required("configs", &R::configs))
MORVEX_RECORD_FIELDS(ConfirmProjectConfigRequest, required("root", &R::root),
                     required("config_sha256", &R::config_sha256))

}  // namespace orvel_backend::models
