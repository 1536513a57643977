#pragma once

// Long-running programs the agent starts and comes back to in later turns (a
// development server, a watch build). One registry per backend process holds
// them; their output goes to one log file each.
//
// Each program runs in a session and process group of its own, so stopping it
// ends everything it started (TERM to the group, then KILL after a grace
// period). It gets the backend's environment without the installation's
// secrets. Logs live in a 0700 folder per user under the registry's root
// (inside the data root, not a shared temporary folder). A gate of
// kGatePermits bounds how many run at once: a permit is taken at start and
// given back as soon as the program exits, whether or not anyone stops it.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/uuid.hpp"

namespace orvel_backend::agent::background_process {

inline constexpr std::size_t kGatePermits = 8;
// How long a stopped program has to end on TERM before its group is killed.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(3);

inline constexpr std::string_view kGateFullMessage =
    "Background Process Gate is full (8 concurrent processes). Stop one with "
    "background_process(action=\"stop\") before starting another.";

class Gate;

// One gate permit; given back when destroyed.
class GatePermit {
public:
    explicit GatePermit(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    GatePermit(GatePermit&&) noexcept = default;
    GatePermit& operator=(GatePermit&&) noexcept = default;
    ~GatePermit();

private:
    std::shared_ptr<Gate> gate_;
};

class Gate {
public:
    explicit Gate(std::size_t permits) : free_(permits) {}
    // A permit when one is free; never waits.
    static std::optional<GatePermit> try_acquire(const std::shared_ptr<Gate>& gate);
    std::size_t free_permits() const;

private:
    friend class GatePermit;
    void release();

    mutable std::mutex mutex_;
    std::size_t free_;
};

// What the waiter thread of one program shares with its entry.
struct ChildState {
    std::mutex mutex;
    std::condition_variable exited;
    std::optional<int> exit_code;
    std::optional<GatePermit> permit;
};

struct SpawnRequest {
    std::string command;
    std::filesystem::path working_dir;
    Uuid session_id;
    Uuid user_id;
    // The user's agent shell setting as the calling turn carries it.
    std::optional<std::string> configured_shell;
};

class BackgroundProcess {
public:
    BackgroundProcess(SpawnRequest request, std::filesystem::path log_path, Uuid handle, pid_t pid,
                      std::shared_ptr<ChildState> state);
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // A program still running when its entry goes is killed with its group.
    ~BackgroundProcess();

    const std::string& command() const { return request_.command; }
    const std::filesystem::path& working_dir() const { return request_.working_dir; }
    const std::filesystem::path& log_path() const { return log_path_; }
    const Uuid& handle() const { return handle_; }
    const Uuid& session_id() const { return request_.session_id; }
    const Uuid& user_id() const { return request_.user_id; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::uint64_t started_unix() const { return started_unix_; }
    // The process group id, which is the program's own pid.
    pid_t pid() const { return pid_; }

    // The exit code once the program has ended (128 + the signal for one a
    // signal ended); none while it runs.
    std::optional<int> exit_code() const;
    // {"status": "exited", "exit_code": n} or {"status": "running"}.
    nlohmann::json status_json() const;
    // Whether the program ended within the time.
    bool wait_for_exit(std::chrono::milliseconds timeout) const;
    // TERM to the whole group, KILL after `grace` to whatever is left of it,
    // then waits for the program itself.
    void terminate(std::chrono::milliseconds grace = kStopGrace) const;

private:
    SpawnRequest request_;
    std::filesystem::path log_path_;
    Uuid handle_;
    pid_t pid_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t started_unix_;
    std::shared_ptr<ChildState> state_;
    std::jthread waiter_;
};

using SharedProcess = std::shared_ptr<BackgroundProcess>;

class BackgroundProcessRegistry {
public:
    // `log_root` is created (mode 0700) when missing; a failure shows at the
    // first spawn, which cannot create its log.
    explicit BackgroundProcessRegistry(std::filesystem::path log_root, std::size_t permits = kGatePermits);

    // The new entry, or the reason it could not start; a failure takes
    // nothing (the permit goes back, no entry is registered).
    std::expected<SharedProcess, std::string> spawn(SpawnRequest request);
    SharedProcess get_process(const Uuid& handle) const;
    std::vector<SharedProcess> list_for_session(const Uuid& session_id) const;
    // Removes the entry and ends its program with its group; false when no
    // entry has the handle.
    bool stop(const Uuid& handle, std::chrono::milliseconds grace = kStopGrace);

    const std::filesystem::path& log_root() const { return log_root_; }
    std::size_t free_permits() const { return gate_->free_permits(); }

private:
    std::filesystem::path log_root_;
    std::shared_ptr<Gate> gate_;
    mutable std::mutex mutex_;
    std::map<Uuid, SharedProcess> processes_;
};

// The tail of a log: the last `max_bytes` bytes as UTF-8 (invalid sequences
// replaced), after an elision line when bytes were dropped, keeping only the
// lines that contain `filter` when one is given. Never fails: a read failure
// is described in the text.
std::string read_output(const std::filesystem::path& log_path, std::size_t max_bytes,
                        const std::optional<std::string>& filter);

// The program a command line runs: the first segment (split at &, | and ;)
// that is neither an environment assignment nor a shell builtin gives its
// first word's file name; none for a blank line.
std::optional<std::string> command_program(std::string_view command_line);

// The default working folder: the Primary Folder when it is one of the scoped
// folders, else the first scoped folder, else the first write root.
std::optional<std::string> resolve_primary_folder(const std::vector<std::string>& scoped_folders,
                                                  const std::optional<std::string>& primary_folder,
                                                  const std::vector<std::string>& write_roots);

}  // namespace orvel_backend::agent::background_process
