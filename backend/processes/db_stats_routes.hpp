#pragma once

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::db_stats {
// GET /api/settings/database-stats: the caller's share of the database.
Result<http::Response> database_stats(http::Request& request, const AppState& state);
}  // namespace orvel_backend::routes::db_stats
