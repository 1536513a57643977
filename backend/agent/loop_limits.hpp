#pragma once

// The bounds of one agent turn: the four per-profile loop limits, the spend
// caps and the sizes of the model call, gathered in the configuration every
// launcher hands to the loop. The loop only reads it; a launcher builds it
// from `base_config()`, changes what its own use needs (spend caps, context
// window) and has `resolve_limits` fill in the user's limits.

#include <cstdint>
#include <string_view>

#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::loop_limits {

enum class ModelKind : std::uint8_t { Local, Cloud };
enum class ConversationClass : std::uint8_t { Manual, Workflow };

std::string_view model_kind_text(ModelKind kind);                  // "local", "cloud"
std::string_view conversation_class_text(ConversationClass kind);  // "manual", "workflow"

struct LoopLimits {
    std::int32_t max_iterations = 0;
    std::int32_t max_same_tool_same_input = 0;
    std::int32_t stuck_cap = 0;
    std::int32_t max_consecutive_tool_errors = 0;
    bool operator==(const LoopLimits&) const = default;
};

// The built-in limits of a profile, used wherever the user stored none.
LoopLimits profile_defaults(ModelKind kind, ConversationClass conversation_class);

struct LoopConfig {
    std::uint64_t collapse_threshold = 512;
    // Spend caps over the whole turn; 0 leaves the cap off.
    std::uint64_t max_input_tokens = 0;
    std::uint64_t max_total_tokens = 0;
    std::uint64_t max_cost_micro_usd = 0;
    LoopLimits limits{};
    std::uint32_t max_tokens = 8192;  // output tokens of one model call
    std::uint32_t collapse_recent_iterations = 1;
    std::uint32_t context_window = 32768;
    std::uint32_t reserve_tokens = 4096;
};

// The base configuration with the defaults of a profile already filled in;
// a configuration that skips `resolve_limits` (tests, benchmarks) is usable.
LoopConfig base_config(ModelKind kind = ModelKind::Cloud,
                       ConversationClass conversation_class = ConversationClass::Manual);

// Replaces the four limits of `config` by the user's stored values for the
// profile, each falling back to the profile's default. A failed read is
// returned as is: the launcher must not start the turn then.
Result<LoopConfig> resolve_limits(const db::Pool& pool, UserId user, ModelKind kind,
                                  ConversationClass conversation_class, LoopConfig config);

}  // namespace orvel_backend::agent::loop_limits
