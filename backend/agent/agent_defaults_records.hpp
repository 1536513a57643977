#pragma once

// The JSON bodies of GET and PUT /api/settings/agent-defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// The model the interface offers for new agent conversations.
inline constexpr std::string_view kDefaultAgentModel = "claude-sonnet-4-20250514";

// One loop-limit profile as answered: the stored overrides (null: none) and
// the values a turn of that profile uses.
struct LoopLimitProfile {
    std::string model_kind;
    std::string conversation_class;
    std::optional<std::int32_t> max_iterations;
    std::optional<std::int32_t> max_same_tool_same_input;
    std::optional<std::int32_t> stuck_cap;
    std::optional<std::int32_t> max_consecutive_tool_errors;
    std::int32_t effective_max_iterations = 0;
    std::int32_t effective_max_same_tool_same_input = 0;
    std::int32_t effective_stuck_cap = 0;
    std::int32_t effective_max_consecutive_tool_errors = 0;
};
MORVEX_RECORD(LoopLimitProfile);

struct AgentDefaultsResponse {
    std::optional<std::vector<std::string>> default_enabled_tools;
    std::optional<Uuid> default_preset_id;
    std::optional<Uuid> default_persona_id;
    // Null: no preference; an empty list: explicitly no folders.
    std::optional<std::vector<std::string>> default_fs_roots;
    std::optional<std::vector<std::string>> default_fs_write_roots;
    std::string default_agent_model{kDefaultAgentModel};
    std::vector<LoopLimitProfile> loop_limits;
};
MORVEX_RECORD(AgentDefaultsResponse);

// For each limit: absent keeps the stored value, null clears it, a number
// replaces it.
struct LoopLimitProfileUpdate {
    std::string model_kind;
    std::string conversation_class;
    std::optional<std::optional<std::int32_t>> max_iterations;
    std::optional<std::optional<std::int32_t>> max_same_tool_same_input;
    std::optional<std::optional<std::int32_t>> stuck_cap;
    std::optional<std::optional<std::int32_t>> max_consecutive_tool_errors;
};
MORVEX_RECORD(LoopLimitProfileUpdate);

// For each default: absent leaves it, null clears it, a value replaces it.
struct UpdateAgentDefaultsRequest {
    std::optional<std::optional<std::vector<std::string>>> default_enabled_tools;
    std::optional<std::optional<Uuid>> default_preset_id;
    std::optional<std::optional<Uuid>> default_persona_id;
    std::optional<std::optional<std::vector<std::string>>> default_fs_roots;
    // Null counts as absent.
    std::optional<std::vector<LoopLimitProfileUpdate>> loop_limits;
    // Last, so that the array form of the five older fields keeps its meaning.
    std::optional<std::optional<std::vector<std::string>>> default_fs_write_roots;
};
MORVEX_RECORD(UpdateAgentDefaultsRequest);

}  // namespace orvel_backend::models
