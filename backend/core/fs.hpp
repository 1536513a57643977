#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvel_backend::fs {

// The whole file's bytes. A folder gives the read error the system reports
// for it ("Is a directory").
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; text that is not UTF-8 is an error too,
// described by kNotUtf8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The system's description of an I/O failure with its number, as users and
// support see it: "Permission denied (os error 13)".
std::string io_error_text(const std::error_code& error);

}  // namespace orvel_backend::fs
