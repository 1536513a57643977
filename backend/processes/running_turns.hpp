#pragma once

// The conversation turns that run now, each under its own process, so that a
// request can stop one. A turn is found by its process: stopping a process
// that has ended never reaches a later turn of the same conversation.

#include <mutex>
#include <stop_token>
#include <unordered_map>

#include "core/uuid.hpp"

namespace orvel_backend::services::process_gate {

class RunningTurns {
public:
    // Keeps a turn listed for as long as it lives.
    class Registration {
    public:
        Registration(RunningTurns& turns, const Uuid& process_id) : turns_(&turns), process_id_(process_id) {}
        Registration(Registration&& other) noexcept : turns_(other.turns_), process_id_(other.process_id_) {
            other.turns_ = nullptr;
        }
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        ~Registration();

    private:
        RunningTurns* turns_;
        Uuid process_id_;
    };

    // Lists the turn that runs `session_id` under `process_id`; `stop` is how
    // the turn is asked to end.
    [[nodiscard]] Registration add(const Uuid& process_id, const Uuid& session_id, std::stop_source stop);

    // Asks the turn of this process to stop; false when none is listed.
    bool stop_process(const Uuid& process_id);
    // Asks whatever turn runs this conversation now to stop (the
    // conversation's own stop); false when none is listed.
    bool stop_session(const Uuid& session_id);

private:
    struct Turn {
        Uuid session_id;
        std::stop_source stop;
    };
    void remove(const Uuid& process_id);

    std::mutex mutex_;
    std::unordered_map<Uuid, Turn> by_process_;
};

}  // namespace orvel_backend::services::process_gate
