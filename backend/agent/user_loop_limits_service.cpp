#include "agent/user_loop_limits_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/pool.hpp"

namespace orvel_backend::services::user_loop_limits_service {
namespace {

struct ProfileDefaults {
    std::string_view model_kind;
    std::string_view conversation_class;
    std::int32_t max_iterations;
    std::int32_t max_same_tool_same_input;
    std::int32_t stuck_cap;
    std::int32_t max_consecutive_tool_errors;
};

// In the order profiles are answered.
constexpr std::array<ProfileDefaults, 4> kProfiles{{
    {"local", "manual", 20, 6, 8, 2},
    {"local", "workflow", 8, 6, 6, 2},
    {"cloud", "manual", 30, 6, 10, 3},
    {"cloud", "workflow", 12, 6, 8, 2},
}};

struct LimitBounds {
    std::string_view name;
    std::optional<std::int32_t> LoopLimitsOverride::*stored;
    std::optional<std::optional<std::int32_t>> models::LoopLimitProfileUpdate::*update;
    std::int32_t min;
    std::int32_t max;
};

constexpr std::array<LimitBounds, 4> kLimits{{
    {"max_iterations", &LoopLimitsOverride::max_iterations, &models::LoopLimitProfileUpdate::max_iterations,
     1, 100},
    {"max_same_tool_same_input", &LoopLimitsOverride::max_same_tool_same_input,
     &models::LoopLimitProfileUpdate::max_same_tool_same_input, 2, 50},
    {"stuck_cap", &LoopLimitsOverride::stuck_cap, &models::LoopLimitProfileUpdate::stuck_cap, 1, 50},
    {"max_consecutive_tool_errors", &LoopLimitsOverride::max_consecutive_tool_errors,
     &models::LoopLimitProfileUpdate::max_consecutive_tool_errors, 1, 20},
}};

constexpr std::string_view kColumns =
    "max_iterations, max_same_tool_same_input, stuck_cap, max_consecutive_tool_errors";

Result<std::optional<std::int32_t>> optional_int(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (index && row.is_null(*index)) return std::optional<std::int32_t>();
    return std::optional(TRY(row.int32(column)));
}

Result<LoopLimitsOverride> limits_from_row(const db::Row& row) {
    LoopLimitsOverride limits;
    for (const auto& limit : kLimits) limits.*limit.stored = TRY(optional_int(row, limit.name));
    return limits;
}

}  // namespace

std::optional<LoopLimitsOverride> profile_defaults(std::string_view model_kind,
                                                   std::string_view conversation_class) {
    for (const auto& defaults : kProfiles) {
        if (defaults.model_kind != model_kind || defaults.conversation_class != conversation_class) continue;
        return LoopLimitsOverride{defaults.max_iterations, defaults.max_same_tool_same_input, defaults.stuck_cap,
                                  defaults.max_consecutive_tool_errors};
    }
    return std::nullopt;
}

Result<LoopLimitsOverride> get_limits(const db::Pool& pool, UserId user, std::string_view model_kind,
                                      std::string_view conversation_class) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM user_loop_limits "
                    "WHERE user_id = $1 AND model_kind = $2 AND conversation_class = $3",
                    kColumns),
        user.value, model_kind, conversation_class));
    if (!row) return LoopLimitsOverride{};
    return limits_from_row(*row);
}

Result<std::vector<models::LoopLimitProfile>> load_loop_limits(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->execute(
        fmt::format("SELECT model_kind, conversation_class, {} FROM user_loop_limits WHERE user_id = $1",
                    kColumns),
        user.value));
    std::vector<models::LoopLimitProfile> profiles;
    for (const auto& defaults : kProfiles) {
        LoopLimitsOverride stored;
        for (const auto& row : rows.rows()) {
            if (TRY(row.text("model_kind")) != defaults.model_kind ||
                TRY(row.text("conversation_class")) != defaults.conversation_class)
                continue;
            stored = TRY(limits_from_row(row));
            break;
        }
        profiles.push_back(models::LoopLimitProfile{
            .model_kind = std::string(defaults.model_kind),
            .conversation_class = std::string(defaults.conversation_class),
            .max_iterations = stored.max_iterations,
            .max_same_tool_same_input = stored.max_same_tool_same_input,
            .stuck_cap = stored.stuck_cap,
            .max_consecutive_tool_errors = stored.max_consecutive_tool_errors,
            .effective_max_iterations = stored.max_iterations.value_or(defaults.max_iterations),
            .effective_max_same_tool_same_input =
                stored.max_same_tool_same_input.value_or(defaults.max_same_tool_same_input),
            .effective_stuck_cap = stored.stuck_cap.value_or(defaults.stuck_cap),
            .effective_max_consecutive_tool_errors =
                stored.max_consecutive_tool_errors.value_or(defaults.max_consecutive_tool_errors),
        });
    }
    return profiles;
}

Result<std::vector<ProfileChange>> prepare_changes(
    const db::Pool& pool, UserId user, const std::vector<models::LoopLimitProfileUpdate>& updates) {
    std::vector<ProfileChange> changes;
    for (const auto& update : updates) {
        if (update.model_kind != "local" && update.model_kind != "cloud")
            return std::unexpected(AppError::bad_request("invalid model_kind: " + update.model_kind));
        if (update.conversation_class != "manual" && update.conversation_class != "workflow")
            return std::unexpected(
                AppError::bad_request("invalid conversation_class: " + update.conversation_class));
        auto same_profile = [&](const ProfileChange& change) {
            return change.model_kind == update.model_kind &&
                   change.conversation_class == update.conversation_class;
        };
        auto change = std::ranges::find_if(changes, same_profile);
        if (change == changes.end()) {
            auto stored = TRY(get_limits(pool, user, update.model_kind, update.conversation_class));
            change = changes.insert(changes.end(),
                                    ProfileChange{update.model_kind, update.conversation_class, stored});
        }
        for (const auto& limit : kLimits) {
            const auto& given = update.*limit.update;
            if (given) change->limits.*limit.stored = *given;
        }
        for (const auto& limit : kLimits) {
            auto value = change->limits.*limit.stored;
            if (value && (*value < limit.min || *value > limit.max))
                return std::unexpected(AppError::bad_request(
                    fmt::format("{} must be between {} and {}", limit.name, limit.min, limit.max)));
        }
    }
    return changes;
}

Result<void> apply_change(db::Connection& connection, UserId user, const ProfileChange& change) {
    if (change.limits.is_empty()) {
        TRY(connection.execute(
            "DELETE FROM user_loop_limits WHERE user_id = $1 AND model_kind = $2 AND conversation_class = $3",
            user.value, change.model_kind, change.conversation_class));
        return {};
    }
    const auto& limits = change.limits;
    TRY(connection.execute(
        "INSERT INTO user_loop_limits (user_id, model_kind, conversation_class, max_iterations, "
        "max_same_tool_same_input, stuck_cap, max_consecutive_tool_errors) "
        "VALUES ($1, $2, $3, $4::int, $5::int, $6::int, $7::int) "
        "ON CONFLICT (user_id, model_kind, conversation_class) DO UPDATE SET "
        "max_iterations = EXCLUDED.max_iterations, max_same_tool_same_input = "
        "EXCLUDED.max_same_tool_same_input, "
        "stuck_cap = EXCLUDED.stuck_cap, max_consecutive_tool_errors = EXCLUDED.max_consecutive_tool_errors, "
        "updated_at = now()",
        user.value, change.model_kind, change.conversation_class, limits.max_iterations,
        limits.max_same_tool_same_input, limits.stuck_cap, limits.max_consecutive_tool_errors));
    return {};
}

}  // namespace orvel_backend::services::user_loop_limits_service
