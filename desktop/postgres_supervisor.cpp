#include "desktop/postgres_supervisor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/log.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;
namespace db = orvel_backend::db;
namespace stdfs = std::filesystem;

constexpr std::string_view kTarget = "orvel_desktop";

// Waits out a back-off; false when a stop was requested meanwhile.
bool pause(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace

PostgresSupervisor::PostgresSupervisor(EmbeddedPostgres& postgres, std::vector<db::Pool> pools,
                                       std::shared_ptr<db::DatabaseStatus> status, FailureHandler on_failure,
                                       SupervisorOptions options)
    : postgres_(postgres),
      pools_(std::move(pools)),
      status_(std::move(status)),
      on_failure_(std::move(on_failure)),
      options_(options),
      wake_fd_(eventfd(0, EFD_CLOEXEC)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

PostgresSupervisor::~PostgresSupervisor() {
    // The thread reads wake_fd_, so it ends before the descriptor is closed.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

void PostgresSupervisor::run(std::stop_token stop) {
    std::stop_callback wake(stop, [this] {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
    });
    while (!stop.stop_requested()) {
        auto pid = postgres_.server_pid();
        // No postmaster.pid at all: the server is gone as surely as when
        // its process is.
        if (pid && !wait_for_exit(*pid, stop)) return;
        log::error(kTarget, "{} (PID {}); restarting it", kServerExitedMessage, pid.value_or(0));
        status_->set_restarting();
        if (!restart(stop)) return;
    }
}

bool PostgresSupervisor::wait_for_exit(pid_t pid, std::stop_token stop) const {
    // Through syscall(): glibc's declaration of pidfd_open lacks C linkage
    // in C++.
    int process_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process_fd < 0) {
        if (errno == ESRCH) return !stop.stop_requested();
        // Without a pidfd there is nothing to wait on; the backend keeps
        // running, it just will not recover from a crash on its own.
        log::warn(kTarget, "Cannot watch the PostgreSQL server (PID {}): {}", pid, std::strerror(errno));
    }
    pollfd watched[2] = {{wake_fd_, POLLIN, 0}, {process_fd, POLLIN, 0}};
    nfds_t count = process_fd < 0 ? 1 : 2;
    while (poll(watched, count, -1) < 0 && errno == EINTR) {
    }
    if (process_fd >= 0) close(process_fd);
    return !stop.stop_requested();
}

bool PostgresSupervisor::restart(std::stop_token stop) {
    auto delay = options_.first_delay;
    std::string last_failure = "no attempt was made";
    for (int attempt = 1; attempt <= options_.restart_attempts; ++attempt) {
        if (!pause(delay, stop)) return false;
        auto started = start_server();
        if (started) {
            for (auto& pool : pools_) pool.discard_idle();
            status_->set_available();
            log::info(kTarget, "{} (attempt {}); its crash recovery has run", kServerRestartedMessage,
                      attempt);
            return true;
        }
        last_failure = started.error().message();
        log::warn(kTarget, "Restarting PostgreSQL failed (attempt {} of {}): {}", attempt,
                  options_.restart_attempts, last_failure);
        delay = std::min(delay * 2, options_.max_delay);
    }
    log::error(kTarget, "{} after {} attempts: {}", kRestartGaveUpMessage, options_.restart_attempts,
               last_failure);
    status_->set_failed(last_failure);
    if (on_failure_) on_failure_(last_failure);
    return false;
}

Result<void> PostgresSupervisor::start_server() {
    const auto& data_dir = postgres_.settings().data_dir;
    if (auto pid = postgres_.server_pid()) {
        switch (inspect_pid_file_process(*pid, data_dir)) {
            case PidFileProcess::ThisCluster:
                // Someone started the server by hand meanwhile: watch that one.
                return {};
            case PidFileProcess::OtherProgram:
            case PidFileProcess::OtherCluster: {
                // The dead server's number was taken by another process;
                // PostgreSQL would take it for a live server and refuse.
                std::error_code ignored;
                stdfs::remove(data_dir / "postmaster.pid", ignored);
                break;
            }
            case PidFileProcess::Gone:
            case PidFileProcess::Unknown:
                break;
        }
    }
    return postgres_.start();
}

}  // namespace orvel_desktop
