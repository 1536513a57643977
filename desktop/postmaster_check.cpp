// The check for a server left running, made before anything is installed or
// started. A running instance of this program is told apart from files left
// by a killed one through the data root's instance lock.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "desktop/embedded_postgres.hpp"

namespace orvel_desktop {

namespace stdfs = std::filesystem;
namespace log = orvel_backend::log;
using orvel_backend::AppError;

namespace {

constexpr std::string_view kLogTarget = "orvel_desktop";

AppError already_running(std::int64_t pid, const stdfs::path& evidence, const stdfs::path& data_dir) {
    return AppError::internal(
        fmt::format("Embedded Postgres already running as PID {} (per {}). Quit the Morvex instance that "
                    "uses {} (or stop "
                    "its server with pg_ctl stop -D {}) before starting again.",
                    pid, evidence.string(), data_dir.parent_path().string(), data_dir.string()));
}

// Nullopt when the file is missing or says no number; an unreadable file is
// logged and treated as saying nothing.
std::optional<std::int32_t> read_pid_file(const stdfs::path& path) {
    auto content = orvel_backend::fs::read_file(path);
    if (!content) {
        if (content.error() != std::errc::no_such_file_or_directory) {
            log::warn(kLogTarget, "Could not read {}: {} — proceeding", path.string(),
                      orvel_backend::fs::io_error_text(content.error()));
        }
        return std::nullopt;
    }
    return parse_postmaster_pid(*content);
}

stdfs::path proc_entry(pid_t pid, const char* name) {
    return stdfs::path("/proc") / std::to_string(pid) / name;
}

// A server of ours that a killed earlier run left behind: stopped with the
// pg_ctl of the release it runs from, as the account it runs as.
Result<void> stop_left_over_server(pid_t pid, const stdfs::path& data_dir) {
    std::error_code error;
    auto server_program = stdfs::read_symlink(proc_entry(pid, "exe"), error);
    if (error) {
        return std::unexpected(AppError::internal(fmt::format(
            "A PostgreSQL server (PID {}) left by an earlier run still serves {}, and its program cannot be "
            "found: {}. Stop it before starting again.",
            pid, data_dir.string(), orvel_backend::fs::io_error_text(error))));
    }
    auto account = TRY(server_account());
    auto outcome = TRY(run_program({{(server_program.parent_path() / "pg_ctl").string(), "stop", "-D",
                                     data_dir.string(), "-m", "fast", "-w", "-t", "60"},
                                    {{"PGDATABASE", ""}},
                                    account ? &*account : nullptr}));
    if (!outcome.succeeded()) {
        return std::unexpected(AppError::internal(
            fmt::format("Could not stop the PostgreSQL server (PID {}) left by an earlier run: {}", pid,
                        last_lines(outcome.output, 10))));
    }
    return {};
}

}  // namespace

std::optional<std::int32_t> parse_postmaster_pid(std::string_view content) {
    auto line = orvel_backend::text::trim(content.substr(0, content.find('\n')));
    std::string_view digits = line;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // "+-5" would otherwise pass as -5.
    if (line.starts_with('+') && digits.starts_with('-')) return std::nullopt;
    return pid;
}

PidFileProcess inspect_pid_file_process(std::int32_t pid, const stdfs::path& data_dir) {
    // A standalone backend writes its pid negated.
    if (pid == 0 || pid == std::numeric_limits<std::int32_t>::min()) return PidFileProcess::Gone;
    pid_t process = pid < 0 ? -pid : pid;
    // A process that has ended but is not yet reaped has no working folder left.
    auto status_line = orvel_backend::fs::read_file(proc_entry(process, "stat"));
    auto state_at = status_line ? status_line->rfind(") ") : std::string::npos;
    if (state_at == std::string::npos || state_at + 2 >= status_line->size()) return PidFileProcess::Gone;
    char state = (*status_line)[state_at + 2];
    if (state == 'Z' || state == 'X') return PidFileProcess::Gone;
    auto name = orvel_backend::fs::read_file(proc_entry(process, "comm"));
    if (!name) return PidFileProcess::Gone;
    if (orvel_backend::text::trim(*name) != "postgres") return PidFileProcess::OtherProgram;
    // Every PostgreSQL process works in its cluster's data folder.
    std::error_code error;
    auto working_dir = stdfs::read_symlink(proc_entry(process, "cwd"), error);
    if (error) return PidFileProcess::Unknown;
    return stdfs::equivalent(working_dir, data_dir, error) ? PidFileProcess::ThisCluster
                                                           : PidFileProcess::OtherCluster;
}

Result<InstanceLock> check_postmaster_pid(const stdfs::path& data_dir) {
    std::error_code error;
    auto data = stdfs::absolute(data_dir, error).lexically_normal();
    if (error) data = data_dir;
    if (!data.has_filename()) data = data.parent_path();
    auto pid_file = data / "postmaster.pid";

    auto attempt = TRY(InstanceLock::try_acquire(data.parent_path()));
    auto pid = read_pid_file(pid_file);
    if (!attempt.lock) {
        if (pid) return std::unexpected(already_running(*pid, pid_file, data));
        auto lock_file = data.parent_path() / "instance.lock";
        return std::unexpected(already_running(attempt.busy.holder.value_or(0), lock_file, data));
    }
    if (!pid) return std::move(*attempt.lock);

    // We hold the lock, so no running instance of ours owns this file.
    switch (inspect_pid_file_process(*pid, data)) {
        case PidFileProcess::Gone:
            break;
        case PidFileProcess::OtherProgram:
        case PidFileProcess::OtherCluster: {
            // PostgreSQL would take the reused number for a live server and refuse to start.
            std::error_code error;
            stdfs::remove(pid_file, error);
            log::debug(kLogTarget, "Removed the stale {} (PID {} is another program now)", pid_file.string(),
                       *pid);
            break;
        }
        case PidFileProcess::ThisCluster:
            log::warn(kLogTarget, "Stopping the PostgreSQL server (PID {}) left running by an earlier run",
                      *pid);
            TRY(stop_left_over_server(*pid < 0 ? -*pid : *pid, data));
            break;
        case PidFileProcess::Unknown:
            return std::unexpected(already_running(*pid, pid_file, data));
    }
    return std::move(*attempt.lock);
}

}  // namespace orvel_desktop
