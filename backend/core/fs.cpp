#include "core/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/text.hpp"

namespace orvel_backend::fs {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// Two saves of one file in the same clock tick draw the same name; the later
// one moves on to the next number.
constexpr int kTemporaryNameAttempts = 16;

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::uint64_t nanoseconds_now() {
    auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::error_code write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Moves the finished temporary file into place. A new file never replaces
// anything, also not an entry that appeared since the caller looked.
std::error_code commit(const std::filesystem::path& temporary, const std::filesystem::path& target,
                       WriteMode mode) {
    if (mode == WriteMode::Replace)
        return ::rename(temporary.c_str(), target.c_str()) == 0 ? std::error_code() : last_error();
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without the no-replace rename: a hard link fails the same
    // way when the name is taken.
    if (::link(temporary.c_str(), target.c_str()) != 0) return last_error();
    ::unlink(temporary.c_str());
    return {};
}

// Makes the rename itself durable. The new content is already visible, so a
// failure here is not reported as a failed write.
void flush_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& path,
                                                             std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string content;
    char buffer[16384];
    while (content.size() < max_bytes) {
        ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - content.size()));
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

std::string temporary_name_for(const std::filesystem::path& target, std::uint64_t nanoseconds) {
    auto name = target.filename().native();
    if (name.empty()) name = "tmp";
    auto suffix = fmt::format(".orvel-{}.tmp", nanoseconds);
    // The temporary name must itself be a valid name, also beside a target
    // whose name is already at the limit.
    auto room = kMaxNameBytes - 1 - suffix.size();
    if (name.size() > room) name.resize(room);
    return "." + name + suffix;
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            std::string_view content, WriteMode mode) {
    auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    struct stat existing {};
    bool keeps_attributes = mode == WriteMode::Replace && ::stat(target.c_str(), &existing) == 0;

    auto start = nanoseconds_now();
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary = folder / temporary_name_for(target, start + static_cast<std::uint64_t>(attempt));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0)
        return std::unexpected(AtomicWriteError{AtomicWriteError::Step::Staging, temporary, last_error()});

    auto fail = [&](AtomicWriteError::Step step, std::error_code error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(AtomicWriteError{step, temporary, error});
    };
    if (keeps_attributes) {
        // Owner first: changing it clears set-user-id bits that the mode then restores.
        [[maybe_unused]] int owner_kept = ::fchown(fd, existing.st_uid, existing.st_gid);
        [[maybe_unused]] int mode_kept = ::fchmod(fd, existing.st_mode & 07777);
    }
    if (auto error = write_all(fd, content)) return fail(AtomicWriteError::Step::Staging, error);
    if (::fsync(fd) != 0) return fail(AtomicWriteError::Step::Staging, last_error());
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(AtomicWriteError::Step::Staging, last_error());
    if (auto error = commit(temporary, target, mode)) return fail(AtomicWriteError::Step::Commit, error);
    flush_folder(folder);
    return {};
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    auto content = read_file(path);
    if (!content) return std::unexpected(io_error_text(content.error()));
    if (!text::is_valid_utf8(*content)) return std::unexpected(std::string(kNotUtf8));
    return std::move(*content);
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

}  // namespace orvel_backend::fs
