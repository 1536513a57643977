#pragma once

#include <string_view>

namespace orvel_desktop {

// An unrecoverable error: writes the message and a line break to the standard
// error stream and ends the process with status 101. Nothing goes to the log.
[[noreturn]] void fatal(std::string_view message);

}  // namespace orvel_desktop
