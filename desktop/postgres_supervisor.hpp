#pragma once

// Watches the embedded PostgreSQL server while the program runs. The server
// is a process of its own (pg_ctl detaches it), so it can die under a
// running backend: killed, out of memory, a crash. The supervisor notices
// the exit at once, says so once in the log, marks the database as away (so
// that requests answer 503 instead of failing one by one with libpq's text),
// and starts the server again on the same data folder and port, which runs
// PostgreSQL's crash recovery. The pool then opens fresh connections. When
// the restarts keep failing it gives up and reports the failure.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/database_status.hpp"
#include "db/pool.hpp"
#include "desktop/embedded_postgres.hpp"

namespace orvel_desktop {

struct SupervisorOptions {
    int restart_attempts = 5;
    // The wait before the first attempt lets the dead server's backends,
    // which end on their own once their postmaster is gone, let go of its
    // shared memory; PostgreSQL refuses to start while they hold it. Each
    // later attempt waits twice as long as the one before, up to the cap.
    std::chrono::milliseconds first_delay = std::chrono::milliseconds(500);
    std::chrono::milliseconds max_delay = std::chrono::seconds(8);
};

inline constexpr std::string_view kServerExitedMessage = "The embedded PostgreSQL server exited unexpectedly";
inline constexpr std::string_view kServerRestartedMessage = "The embedded PostgreSQL server is back";
inline constexpr std::string_view kRestartGaveUpMessage =
    "The embedded PostgreSQL server could not be restarted";

class PostgresSupervisor {
public:
    // Called once, on the supervisor's thread, when the restarts have failed;
    // gets the last attempt's error.
    using FailureHandler = std::function<void(const std::string& reason)>;

    // Starts watching the server that `postgres` runs now. The handle must
    // outlive the supervisor: destroy the supervisor before stopping the
    // server, so that an orderly stop is not taken for a crash.
    // `pools` are the pools on this server: their idle connections died with
    // it and are dropped after a restart.
    PostgresSupervisor(EmbeddedPostgres& postgres, std::vector<orvel_backend::db::Pool> pools,
                       std::shared_ptr<orvel_backend::db::DatabaseStatus> status, FailureHandler on_failure,
                       SupervisorOptions options = {});
    // Stops watching and waits for the thread: at once while it waits, after
    // the current start attempt while one runs.
    ~PostgresSupervisor();
    PostgresSupervisor(const PostgresSupervisor&) = delete;
    PostgresSupervisor& operator=(const PostgresSupervisor&) = delete;

private:
    void run(std::stop_token stop);
    // Waits until the process ends (true) or a stop is requested (false).
    bool wait_for_exit(pid_t pid, std::stop_token stop) const;
    // Starts the server again with back-off; false when a stop was requested
    // or every attempt failed.
    bool restart(std::stop_token stop);
    Result<void> start_server();

    EmbeddedPostgres& postgres_;
    std::vector<orvel_backend::db::Pool> pools_;
    std::shared_ptr<orvel_backend::db::DatabaseStatus> status_;
    FailureHandler on_failure_;
    SupervisorOptions options_;
    int wake_fd_ = -1;     // an eventfd that a stop request writes to end the wait
    std::jthread thread_;  // last: the thread starts once everything above is set
};

}  // namespace orvel_desktop
