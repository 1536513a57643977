#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvel_backend::fs {

// The whole file's bytes. A folder gives the read error the system reports
// for it ("Is a directory").
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// At most `max_bytes` of the file's start. Opened without blocking, so a FIFO
// or device gives what it has at once instead of holding the caller.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                             std::size_t max_bytes);

// The whole file as UTF-8 text; text that is not UTF-8 is an error too,
// described by kNotUtf8.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

enum class WriteMode {
    Replace,    // the target exists and is replaced; its permission bits and owner carry over
    CreateNew,  // the target must not exist; anything there (a dangling link too) fails with EEXIST
};

struct AtomicWriteError {
    // Staging: the temporary file could not be made, written or flushed.
    // Commit: the rename into place failed.
    enum class Step { Staging, Commit };
    Step step;
    std::filesystem::path temporary;
    std::error_code error;
};

// Writes `content` to `target` so that a reader sees either the old file or
// the whole new one, and a crash leaves one of the two on disk: the bytes go
// to ".{name}.orvel-{nanoseconds}.tmp" in the target's folder (so the rename
// never crosses file systems), are flushed, the file is renamed into place,
// and the folder is flushed. On failure the temporary file is removed and the
// target is as it was.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view content, WriteMode mode);

// The temporary name used for `target` at the given instant (exposed so that
// callers and tests can recognise it).
std::string temporary_name_for(const std::filesystem::path& target, std::uint64_t nanoseconds);

// The system's description of an I/O failure with its number, as users and
// support see it: "Permission denied (os error 13)".
std::string io_error_text(const std::error_code& error);

}  // namespace orvel_backend::fs
