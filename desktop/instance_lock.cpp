#include "desktop/instance_lock.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace orvel_desktop {

using orvel_backend::AppError;

namespace {

constexpr const char* kLockFileName = "instance.lock";

std::optional<pid_t> read_holder(int fd) {
    char buffer[32] = {};
    ssize_t count = pread(fd, buffer, sizeof buffer - 1, 0);
    if (count <= 0) return std::nullopt;
    pid_t pid = 0;
    auto [end, error] = std::from_chars(buffer, buffer + count, pid);
    if (error != std::errc() || pid <= 0) return std::nullopt;
    return pid;
}

void write_holder(int fd) {
    auto text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] auto written = pwrite(fd, text.data(), text.size(), 0);
    }
}

}  // namespace

Result<InstanceLock::Attempt> InstanceLock::try_acquire(const std::filesystem::path& data_root) {
    auto path = data_root / kLockFileName;
    // Close-on-exec: a server started from this process must not inherit the
    // lock and keep it after we are gone.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(AppError::internal(
            fmt::format("Could not open the instance lock {}: {}", path.string(), std::strerror(errno))));
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int lock_error = errno;
        if (lock_error == EWOULDBLOCK) {
            Attempt attempt{std::nullopt, Busy{read_holder(fd)}};
            close(fd);
            return attempt;
        }
        close(fd);
        return std::unexpected(AppError::internal(
            fmt::format("Could not lock {}: {}", path.string(), std::strerror(lock_error))));
    }
    write_holder(fd);
    return Attempt{InstanceLock(fd, std::move(path)), Busy{}};
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the lock; the file stays for the next run.
    if (fd_ >= 0) close(fd_);
}

}  // namespace orvel_desktop
