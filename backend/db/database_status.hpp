#pragma once

// Whether the main database server is there at all, as the process that runs
// it sees it. The embedded server's supervisor writes it when the server dies
// and when it is back; request handling reads it on every failure, so a read
// is one atomic load. While the server is away, a failed database call is the
// outage and not a fault of the request: it becomes a plain 503.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace orvel_backend::db {

inline constexpr std::string_view kRestartingMessage = "The database is restarting. Try again in a moment.";
inline constexpr std::string_view kRestartFailedMessage =
    "The database stopped and could not be restarted. Restart Morvex; details are in its log.";

class DatabaseStatus {
public:
    enum class State { Available, Restarting, Failed };

    State state() const { return state_.load(std::memory_order_acquire); }
    bool is_available() const { return state() == State::Available; }
    // Why the last restart failed; empty unless the state is Failed.
    std::string failure() const;

    void set_available();
    void set_restarting();
    void set_failed(std::string reason);

    // The plain text that tells a client why the database is away; empty
    // while it is there.
    std::string_view outage_message() const;

    // The error a request answers with: while the server is away, a database
    // or internal failure becomes a 503 with a plain message (the libpq text
    // about a refused connection helps nobody); anything else is kept, as is
    // every error while the server is there.
    AppError explain(AppError error) const;

private:
    std::atomic<State> state_ = State::Available;
    mutable std::mutex mutex_;
    std::string failure_;
};

}  // namespace orvel_backend::db
