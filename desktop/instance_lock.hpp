#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace orvel_desktop {

using orvel_backend::Result;

// An exclusive lock on a data root ("instance.lock" in it), held while the
// object lives. It tells a running instance from files that a killed one left
// behind: the system drops the lock when its holder dies, however it died.
class InstanceLock {
public:
    // Takes the lock, or tells who holds it.
    struct Busy {
        std::optional<pid_t> holder;  // the pid the holder wrote into the file
    };
    struct Attempt;
    static Result<Attempt> try_acquire(const std::filesystem::path& data_root);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

struct InstanceLock::Attempt {
    std::optional<InstanceLock> lock;  // set when taken
    Busy busy;                         // who holds it otherwise
};

}  // namespace orvel_desktop
