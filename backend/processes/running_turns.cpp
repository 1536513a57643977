#include "processes/running_turns.hpp"

namespace orvel_backend::services::process_gate {

RunningTurns::Registration::~Registration() {
    if (turns_) turns_->remove(process_id_);
}

RunningTurns::Registration RunningTurns::add(const Uuid& process_id, const Uuid& session_id,
                                             std::stop_source stop) {
    std::lock_guard lock(mutex_);
    by_process_.insert_or_assign(process_id, Turn{session_id, std::move(stop)});
    return Registration(*this, process_id);
}

bool RunningTurns::stop_process(const Uuid& process_id) {
    std::lock_guard lock(mutex_);
    auto turn = by_process_.find(process_id);
    if (turn == by_process_.end()) return false;
    turn->second.stop.request_stop();
    return true;
}

bool RunningTurns::stop_session(const Uuid& session_id) {
    std::lock_guard lock(mutex_);
    bool stopped = false;
    for (auto& [process_id, turn] : by_process_) {
        if (turn.session_id != session_id) continue;
        turn.stop.request_stop();
        stopped = true;
    }
    return stopped;
}

void RunningTurns::remove(const Uuid& process_id) {
    std::lock_guard lock(mutex_);
    by_process_.erase(process_id);
}

}  // namespace orvel_backend::services::process_gate
