#pragma once

// The user's overrides of the agent loop's four limits, per profile: the
// model kind ("local", "cloud") crossed with the conversation class
// ("manual", "workflow"). A missing row or a NULL column means the
// profile's built-in default.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/agent_defaults_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
class Connection;
}  // namespace orvel_backend::db

namespace orvel_backend::services::user_loop_limits_service {

// The four limits as one row stores them; absent: not stored.
struct LoopLimitsOverride {
    std::optional<std::int32_t> max_iterations;
    std::optional<std::int32_t> max_same_tool_same_input;
    std::optional<std::int32_t> stuck_cap;
    std::optional<std::int32_t> max_consecutive_tool_errors;

    bool is_empty() const {
        return !max_iterations && !max_same_tool_same_input && !stuck_cap && !max_consecutive_tool_errors;
    }
};

// The built-in limits of a profile, all four set; none for a model kind or
// conversation class outside the four profiles.
std::optional<LoopLimitsOverride> profile_defaults(std::string_view model_kind,
                                                   std::string_view conversation_class);

// The stored overrides of one profile; all absent without a row.
Result<LoopLimitsOverride> get_limits(const db::Pool& pool, UserId user, std::string_view model_kind,
                                      std::string_view conversation_class);

// The four profiles in the order local/manual, local/workflow, cloud/manual,
// cloud/workflow, each with its stored and effective values.
Result<std::vector<models::LoopLimitProfile>> load_loop_limits(const db::Pool& pool, UserId user);

// Profile updates laid over the stored rows and checked, before anything is
// written. Refusals (400): "invalid model_kind: {}", "invalid
// conversation_class: {}", "{} must be between {} and {}" (the first limit
// out of range, in field order). Several updates of one profile apply in
// turn.
struct ProfileChange {
    std::string model_kind;
    std::string conversation_class;
    LoopLimitsOverride limits;
};
Result<std::vector<ProfileChange>> prepare_changes(
    const db::Pool& pool, UserId user, const std::vector<models::LoopLimitProfileUpdate>& updates);

// Stores a prepared change: an upsert of the profile's row, or its removal
// when no limit is left.
Result<void> apply_change(db::Connection& connection, UserId user, const ProfileChange& change);

}  // namespace orvel_backend::services::user_loop_limits_service
