#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvel_desktop::shell {

// The page decides what it sends to log_frontend, so its texts are bounded
// and cleaned before they reach the log: one call stays one line of a
// readable size.
inline constexpr std::size_t kMaxFrontendMessageBytes = 4096;
inline constexpr std::size_t kMaxFrontendSourceBytes = 256;

// Control characters (C0, DEL, C1, and the Unicode line and paragraph
// separators) become one blank each, bytes that are not UTF-8 become U+FFFD,
// and text beyond max_bytes is cut at a character boundary and ends in "…"
// (the result never exceeds max_bytes).
std::string sanitize_log_text(std::string_view text, std::size_t max_bytes);

// The log_frontend command: "level" and "message" are required texts,
// "source" an optional text (absent or null means "frontend"). Logs one line
// and answers null; a missing or non-text argument is refused with the
// shell's argument error and logs nothing.
orvel_backend::Result<nlohmann::json> run_log_frontend(const nlohmann::json& args);

// "invalid args `<argument>` for command `<command>`: <reason>", the shell's
// argument error for every command.
std::string argument_error(std::string_view command, std::string_view argument, std::string_view reason);

}  // namespace orvel_desktop::shell
