#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_backend::env {

// The variable's value, only when it is set and valid UTF-8 (a "Unicode
// value"); a value that is not UTF-8 counts as absent.
std::optional<std::string> get(const char* name);
inline std::optional<std::string> get(const std::string& name) {
    return get(name.c_str());
}

// Set at all, whatever the value's encoding.
bool is_set(const char* name);

// Sets (replacing) the variable. Callers change the environment only while no
// other thread reads it (start-up, or tests).
void set(const char* name, std::string_view value);
void unset(const char* name);

// A port number: decimal digits with an optional leading "+", no spaces, at
// most 65535. Empty or anything else gives none.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The port in the variable, or fallback when it is absent, not UTF-8 or not
// a port by the rule above.
std::uint16_t port_from(const char* name, std::uint16_t fallback);

// The user's home folder: $HOME when set and not empty, else the account's
// home folder from the password database; none when neither is known.
std::optional<std::filesystem::path> home_dir();

}  // namespace orvel_backend::env
