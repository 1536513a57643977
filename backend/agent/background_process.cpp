#include "agent/background_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "agent/child_environment.hpp"
#include "agent/shell_command.hpp"
#include "core/text.hpp"

namespace orvel_backend::agent::background_process {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 33> kShellBuiltins = {
    "export", "source",  ".",       "which", "echo",  "cd",     "set",      "unset", "alias",
    "type",   "test",    "[",       "time",  "eval",  "exec",   "shift",    "read",  "printf",
    "local",  "declare", "typeset", "trap",  "exit",  "return", "continue", "break", "let",
    "true",   "false",   "pwd",     "dirs",  "pushd", "popd"};

// Signals whose disposition the backend may have changed and that the
// program must receive with their defaults (an ignored SIGPIPE survives exec).
constexpr std::array<int, 6> kDefaultSignals = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

std::string system_error(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A folder only this account may enter; an existing one is tightened, a
// symbolic link or a non-folder in its place refused.
std::optional<std::string> private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return system_error(errno);
    if (!S_ISDIR(info.st_mode)) return std::string("not a folder");
    if (info.st_uid != ::geteuid()) return std::string("owned by another account");
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return system_error(errno);
    return std::nullopt;
}

// Waits for the program and records how it ended; gives the gate permit back
// right then, so that finished programs never hold the gate.
void wait_for_child(pid_t pid, std::shared_ptr<ChildState> state) {
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    int code = -1;
    if (waited == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    if (waited == pid && WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    std::lock_guard lock(state->mutex);
    state->exit_code = code;
    state->permit.reset();
    state->exited.notify_all();
}

struct SpawnResources {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

std::expected<pid_t, std::string> start_program(const SpawnRequest& request, int log_fd) {
    SpawnResources spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, log_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, log_fd, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&spawn.actions, request.working_dir.c_str());
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kDefaultSignals) sigaddset(&defaults, signal);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setsigmask(&spawn.attributes, &unblocked);
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto argv_text = resolve_shell(request.command, request.configured_shell);
    auto environment_text = child_environment();
    std::vector<char*> argv;
    for (auto& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (auto& entry : environment_text) environment.push_back(entry.data());
    environment.push_back(nullptr);

    pid_t pid = 0;
    int error =
        ::posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), environment.data());
    if (error != 0)
        return std::unexpected(fmt::format("failed to spawn background process: {}", system_error(error)));
    return pid;
}

void signal_group(pid_t group, int signal) {
    if (group > 0) ::kill(-group, signal);
}

}  // namespace

GatePermit::~GatePermit() {
    if (gate_) gate_->release();
}

std::optional<GatePermit> Gate::try_acquire(const std::shared_ptr<Gate>& gate) {
    std::lock_guard lock(gate->mutex_);
    if (gate->free_ == 0) return std::nullopt;
    --gate->free_;
    return GatePermit(gate);
}

std::size_t Gate::free_permits() const {
    std::lock_guard lock(mutex_);
    return free_;
}

void Gate::release() {
    std::lock_guard lock(mutex_);
    ++free_;
}

BackgroundProcess::BackgroundProcess(SpawnRequest request, fs::path log_path, Uuid handle, pid_t pid,
                                     std::shared_ptr<ChildState> state)
    : request_(std::move(request)),
      log_path_(std::move(log_path)),
      handle_(handle),
      pid_(pid),
      started_(std::chrono::steady_clock::now()),
      started_unix_(static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()))),
      state_(std::move(state)),
      waiter_([pid, state = state_] { wait_for_child(pid, state); }) {}

BackgroundProcess::~BackgroundProcess() {
    if (!exit_code()) signal_group(pid_, SIGKILL);
    // The jthread joins here: the waiter returns as soon as the kill lands.
}

std::optional<int> BackgroundProcess::exit_code() const {
    std::lock_guard lock(state_->mutex);
    return state_->exit_code;
}

nlohmann::json BackgroundProcess::status_json() const {
    if (auto code = exit_code()) return nlohmann::json{{"status", "exited"}, {"exit_code", *code}};
    return nlohmann::json{{"status", "running"}};
}

bool BackgroundProcess::wait_for_exit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->exited.wait_for(lock, timeout, [&] { return state_->exit_code.has_value(); });
}

void BackgroundProcess::terminate(std::chrono::milliseconds grace) const {
    signal_group(pid_, SIGTERM);
    wait_for_exit(grace);
    // Whatever of the group outlived the grace period, or ignored TERM while
    // the program itself ended, goes now.
    signal_group(pid_, SIGKILL);
    std::unique_lock lock(state_->mutex);
    state_->exited.wait(lock, [&] { return state_->exit_code.has_value(); });
}

BackgroundProcessRegistry::BackgroundProcessRegistry(fs::path log_root, std::size_t permits)
    : log_root_(std::move(log_root)), gate_(std::make_shared<Gate>(permits)) {
    std::error_code ignored;
    fs::create_directories(log_root_.parent_path(), ignored);
    (void)private_folder(log_root_);
}

std::expected<SharedProcess, std::string> BackgroundProcessRegistry::spawn(SpawnRequest request) {
    auto permit = Gate::try_acquire(gate_);
    if (!permit) return std::unexpected(std::string(kGateFullMessage));

    auto handle = Uuid::new_v4();
    auto user_folder = log_root_ / request.user_id.to_string();
    auto log_path = user_folder / (handle.to_string() + ".log");
    if (auto problem = private_folder(log_root_); problem)
        return std::unexpected(fmt::format("failed to create log file {}: {}", log_path.string(), *problem));
    if (auto problem = private_folder(user_folder); problem)
        return std::unexpected(fmt::format("failed to create log file {}: {}", log_path.string(), *problem));
    // A fresh name in a private folder; never follow or reuse what is there.
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log_fd < 0)
        return std::unexpected(
            fmt::format("failed to create log file {}: {}", log_path.string(), system_error(errno)));
    auto pid = start_program(request, log_fd);
    ::close(log_fd);
    if (!pid) return std::unexpected(pid.error());

    auto state = std::make_shared<ChildState>();
    state->permit = std::move(permit);
    auto process = std::make_shared<BackgroundProcess>(std::move(request), log_path, handle, *pid, state);
    std::lock_guard lock(mutex_);
    processes_.emplace(handle, process);
    return process;
}

SharedProcess BackgroundProcessRegistry::get_process(const Uuid& handle) const {
    std::lock_guard lock(mutex_);
    auto found = processes_.find(handle);
    return found == processes_.end() ? nullptr : found->second;
}

std::vector<SharedProcess> BackgroundProcessRegistry::list_for_session(const Uuid& session_id) const {
    std::lock_guard lock(mutex_);
    std::vector<SharedProcess> out;
    for (const auto& [handle, process] : processes_)
        if (process->session_id() == session_id) out.push_back(process);
    return out;
}

bool BackgroundProcessRegistry::stop(const Uuid& handle, std::chrono::milliseconds grace) {
    SharedProcess process;
    {
        std::lock_guard lock(mutex_);
        auto found = processes_.find(handle);
        if (found == processes_.end()) return false;
        process = std::move(found->second);
        processes_.erase(found);
    }
    process->terminate(grace);
    return true;
}

std::string read_output(const fs::path& log_path, std::size_t max_bytes,
                        const std::optional<std::string>& filter) {
    std::ifstream file(log_path, std::ios::binary);
    if (!file) return fmt::format("(could not read log {}: {})", log_path.string(), system_error(errno));
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fmt::format("(could not read log {}: {})", log_path.string(), system_error(errno));

    std::string text;
    if (bytes.size() > max_bytes) {
        text = fmt::format("…[{} earlier bytes elided]…\n", bytes.size() - max_bytes);
        text += text::to_utf8_lossy(std::string_view(bytes).substr(bytes.size() - max_bytes));
    } else {
        text = text::to_utf8_lossy(bytes);
    }
    if (!filter || filter->empty()) return text;

    std::string kept;
    bool is_first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto line = std::string_view(text).substr(start, end - start);
        if (line.find(*filter) != std::string_view::npos) {
            if (!is_first) kept += '\n';
            kept += line;
            is_first = false;
        }
        start = end + 1;
    }
    return kept;
}

std::optional<std::string> command_program(std::string_view command_line) {
    auto line = text::trim(command_line);
    if (line.empty()) return std::nullopt;
    auto first_word = [](std::string_view segment) -> std::string_view {
        segment = text::trim(segment);
        auto end = segment.find_first_of(" \t\n\r\f\v");
        return segment.substr(0, end);
    };
    std::size_t start = 0;
    while (start <= line.size()) {
        auto end = line.find_first_of("&|;", start);
        if (end == std::string_view::npos) end = line.size();
        auto word = first_word(line.substr(start, end - start));
        start = end + 1;
        if (word.empty()) continue;
        if (word.find('=') != std::string_view::npos && !word.starts_with('.') && !word.starts_with('/'))
            continue;
        bool is_builtin = false;
        for (auto builtin : kShellBuiltins) is_builtin = is_builtin || word == builtin;
        if (is_builtin) continue;
        auto name = fs::path(std::string(word)).filename().string();
        return name.empty() ? std::string(word) : name;
    }
    return std::string(first_word(line));
}

std::optional<std::string> resolve_primary_folder(const std::vector<std::string>& scoped_folders,
                                                  const std::optional<std::string>& primary_folder,
                                                  const std::vector<std::string>& write_roots) {
    auto primary = primary_folder ? text::trim(*primary_folder) : std::string_view();
    if (!primary.empty()) {
        if (!scoped_folders.empty()) {
            for (const auto& folder : scoped_folders)
                if (folder == primary) return std::string(primary);
            return scoped_folders.front();
        }
    } else if (!scoped_folders.empty()) {
        return scoped_folders.front();
    }
    if (!write_roots.empty()) return write_roots.front();
    return std::nullopt;
}

}  // namespace orvel_backend::agent::background_process
