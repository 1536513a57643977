#include "agent/agent_defaults_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(
    LoopLimitProfile, required("model_kind", &R::model_kind),
    required("conversation_class", &R::conversation_class), optional("max_iterations", &R::max_iterations),
    optional("max_same_tool_same_input", &R::max_same_tool_same_input), optional("stuck_cap", &R::stuck_cap),
    optional("max_consecutive_tool_errors", &R::max_consecutive_tool_errors),
    required("effective_max_iterations", &R::effective_max_iterations),
    required("effective_max_same_tool_same_input", &R::effective_max_same_tool_same_input),
    required("effective_stuck_cap", &R::effective_stuck_cap),
    required("effective_max_consecutive_tool_errors", &R::effective_max_consecutive_tool_errors))

MORVEX_RECORD_FIELDS(AgentDefaultsResponse, optional("default_enabled_tools", &R::default_enabled_tools),
                     optional("default_preset_id", &R::default_preset_id),
                     optional("default_persona_id", &R::default_persona_id),
                     optional("default_fs_roots", &R::default_fs_roots),
                     optional("default_fs_write_roots", &R::default_fs_write_roots),
                     required("default_agent_model", &R::default_agent_model),
                     required("loop_limits", &R::loop_limits))

MORVEX_RECORD_FIELDS(LoopLimitProfileUpdate, required("model_kind", &R::model_kind),
                     required("conversation_class", &R::conversation_class),
                     three_state("max_iterations", &R::max_iterations),
                     three_state("max_same_tool_same_input", &R::max_same_tool_same_input),
                     three_state("stuck_cap", &R::stuck_cap),
                     three_state("max_consecutive_tool_errors", &R::max_consecutive_tool_errors))

MORVEX_RECORD_FIELDS(UpdateAgentDefaultsRequest,
                     three_state("default_enabled_tools", &R::default_enabled_tools),
                     three_state("default_preset_id", &R::default_preset_id),
                     three_state("default_persona_id", &R::default_persona_id),
                     three_state("default_fs_roots", &R::default_fs_roots),
                     optional("loop_limits", &R::loop_limits),
                     three_state("default_fs_write_roots", &R::default_fs_write_roots))

}  // namespace orvel_backend::models
