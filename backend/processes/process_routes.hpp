#pragma once

// /api/processes: the user's gated workloads, the requests that steer one,
// and the gate's settings.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::processes {

inline constexpr std::string_view kSettingsRoleRequired =
    "Changing the process gate settings needs the admin or owner role";

Result<http::Response> list(http::Request& request, const AppState& state);
Result<http::Response> get_process(http::Request& request, const AppState& state);
Result<http::Response> pause_process(http::Request& request, const AppState& state);
Result<http::Response> resume_process(http::Request& request, const AppState& state);
Result<http::Response> stop_process(http::Request& request, const AppState& state);
Result<http::Response> stop_immediate(http::Request& request, const AppState& state);
Result<http::Response> get_settings(http::Request& request, const AppState& state);
Result<http::Response> update_settings(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::processes
