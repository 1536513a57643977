#pragma once

// Launchers and conversations: which of the user's launchers fit a
// conversation (with the built-in starters seeded on first use), and
// switching a conversation to a launcher in place.

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "conversations/recorded_workflow_records.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::launcher_service {

inline constexpr std::string_view kBuiltInPersonaName = "General Assistant";

// Subjects ordered by scope kind, then scope id.
Result<std::vector<models::LauncherSubjectRef>> list_launcher_subjects(const db::Pool& pool,
                                                                       const Uuid& launcher_id);
// The user's launcher with its subjects; not found "not found" otherwise.
Result<models::Launcher> get_launcher(const db::Pool& pool, const Uuid& launcher_id, UserId user);
// Every launcher of the user with its subjects, built-in ones first, each
// group most recently updated first.
Result<std::vector<models::Launcher>> list_launchers(const db::Pool& pool, UserId user);
// Makes sure the user has the built-in persona, the two built-in presets and
// the three built-in launchers; rows the user already has stay untouched.
Result<void> ensure_built_in_launchers(const db::Pool& pool, UserId user);

}  // namespace orvel_backend::services::launcher_service

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kLauncherScopeWithoutPaths =
    "applying this launcher would enable path-scoping with no paths in scope";

// Whether either path lies within the other: equal after removing trailing
// "/", or one begins with the other followed by "/". Bytes only.
bool paths_overlap(std::string_view first, std::string_view second);

// The user's launchers that fit the conversation, built-in ones first.
Result<models::LauncherOffers> list_conversation_launchers_inner(const AppState& state, UserId user,
                                                                 const Uuid& conversation_id);

// Switches the conversation to the launcher; see the answer record.
Result<models::ApplyLauncherResponse> apply_launcher_inner(const AppState& state,
                                                           const db::Pool& request_pool, UserId user,
                                                           const Uuid& conversation_id,
                                                           const Uuid& launcher_id);

}  // namespace orvel_backend::routes::agent
