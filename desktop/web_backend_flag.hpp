#pragma once

#include <string_view>

namespace orvel_desktop {

// On only for exactly "1" or "true" in any ASCII letter case; no trimming.
bool is_web_backend_flag(std::string_view value);

// Reads ORVEL_USE_WEB_BACKEND; absent or not UTF-8 means off.
bool web_backend_mode();

}  // namespace orvel_desktop
