#include "desktop/child_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace orvel_desktop {

using orvel_backend::AppError;

namespace {

// Enough for any error a server program prints; older output is dropped.
constexpr std::size_t kMaxCapturedOutput = 256 * 1024;

std::string system_error_text(int error_number) {
    return std::strerror(error_number);
}

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (!overrides.contains(std::string(name))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child: async-signal-safe calls only, then exec.
[[noreturn]] void exec_child(int output_fd, char** argv, char** envp, const SystemAccount* run_as) {
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    for (int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(signal_number, SIG_DFL);

    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) _exit(127);
    if (dup2(output_fd, STDOUT_FILENO) < 0 || dup2(output_fd, STDERR_FILENO) < 0) _exit(127);
    // Nothing else of ours passes into the program: a server it starts would
    // keep our sockets and pipes open for as long as it runs.
    close_range(3, ~0U, 0);
    // The account may not be allowed into our working folder; the programs
    // are always given absolute paths.
    if (chdir("/") != 0) _exit(127);
    if (run_as != nullptr) {
        if (setgroups(run_as->groups.size(), run_as->groups.data()) != 0) _exit(126);
        if (setgid(run_as->gid) != 0) _exit(126);
        if (setuid(run_as->uid) != 0) _exit(126);
    }
    execve(argv[0], argv, envp);
    static constexpr char kExecFailed[] = "could not execute the program\n";
    [[maybe_unused]] auto written = write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
    _exit(127);
}

void append_capped(std::string& output, const char* data, std::size_t size) {
    output.append(data, size);
    if (output.size() > kMaxCapturedOutput) output.erase(0, output.size() - kMaxCapturedOutput);
}

}  // namespace

Result<SystemAccount> SystemAccount::lookup(const std::string& name) {
    long buffer_size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(buffer_size > 0 ? static_cast<std::size_t>(buffer_size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int status = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (status != 0 || found == nullptr) {
        return std::unexpected(AppError::internal(
            fmt::format("The system account '{}' does not exist; it is needed to run PostgreSQL when the "
                        "program runs as root",
                        name)));
    }
    SystemAccount account{name, entry.pw_uid, entry.pw_gid, {}};
    int group_count = 32;
    for (;;) {
        account.groups.resize(static_cast<std::size_t>(group_count));
        int wanted = group_count;
        if (getgrouplist(name.c_str(), entry.pw_gid, account.groups.data(), &wanted) >= 0) {
            account.groups.resize(static_cast<std::size_t>(wanted));
            break;
        }
        group_count = wanted > group_count ? wanted : group_count * 2;
    }
    return account;
}

Result<ProgramOutcome> run_program(const ProgramRun& run) {
    if (run.arguments.empty()) return std::unexpected(AppError::internal("No program to run"));

    // Everything the child needs is built before the fork.
    auto arguments = run.arguments;
    auto argv = pointers_to(arguments);
    auto environment = merged_environment(run.environment);
    auto envp = pointers_to(environment);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(AppError::internal(
            fmt::format("Could not run {}: {}", run.arguments[0], system_error_text(errno))));
    }
    pid_t pid = fork();
    if (pid < 0) {
        int fork_error = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return std::unexpected(AppError::internal(
            fmt::format("Could not run {}: {}", run.arguments[0], system_error_text(fork_error))));
    }
    if (pid == 0) exec_child(pipe_fds[1], argv.data(), envp.data(), run.run_as);

    close(pipe_fds[1]);
    ProgramOutcome outcome;
    char chunk[4096];
    for (;;) {
        ssize_t count = read(pipe_fds[0], chunk, sizeof chunk);
        if (count > 0) {
            append_capped(outcome.output, chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(AppError::internal(
                fmt::format("Could not wait for {}: {}", run.arguments[0], system_error_text(errno))));
        }
    }
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string last_lines(std::string_view text, std::size_t count) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::size_t start = text.size();
    for (std::size_t found = 0; found < count; ++found) {
        auto line_end = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        if (line_end == std::string_view::npos) return std::string(text);
        start = line_end;
    }
    return std::string(text.substr(start + 1));
}

}  // namespace orvel_desktop
