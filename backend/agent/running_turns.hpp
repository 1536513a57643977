#pragma once

// The turns running right now, one per agent session, each on its own
// thread. Stopping a turn requests its stop token (which ends the model
// stream and reaches the running tool) and waits until the thread has ended
// and the turn's finaliser has stored what the turn produced.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "agent/agentic_loop.hpp"
#include "agent/session_streams.hpp"
#include "core/uuid.hpp"

#include "db/pool.hpp"

namespace orvel_backend::agent::running_turns {

// Runs after every turn, normal or stopped, on the turn's thread, once
// every event of the turn has been delivered.
using Finaliser = std::function<void(agentic_loop::TurnOutcome&)>;

// Where the events of a turn go, one at a time in the order the loop sent
// them, on a forwarding thread beside the turn: a chat turn's session stream
// and step recording, a workflow run's bounded channel. The turn's own
// channel between the two holds `kEventChannelCapacity` events; a sink that
// falls that far behind holds the loop up, so a sink must not block for long.
using EventSink = std::function<void(const AgentEvent&)>;

class RunningTurns;

// One started turn. Dropping the handle does not stop the turn.
class TurnHandle {
public:
    TurnHandle() = default;
    TurnHandle(const TurnHandle&) = delete;
    TurnHandle& operator=(const TurnHandle&) = delete;
    ~TurnHandle();

    // Requests the stop and waits until the thread ended and the finaliser ran.
    void stop_and_wait();
    // Waits for the end of the turn and its finaliser.
    void wait();
    bool is_finished() const;

private:
    friend class RunningTurns;
    mutable std::mutex mutex_;
    std::condition_variable finished_cv_;
    bool is_finished_ = false;
    std::stop_source stop_;
    std::jthread thread_;
};

class RunningTurns {
public:
    RunningTurns() = default;
    RunningTurns(const RunningTurns&) = delete;
    RunningTurns& operator=(const RunningTurns&) = delete;
    // Stops every turn still running.
    ~RunningTurns();

    // Starts the turn on its own thread and enters it for the session
    // (replacing the entry of an earlier turn, which keeps running). The
    // inputs' stop token is replaced by the turn's own.
    // The inputs' event sender is replaced by the turn's channel to `sink`.
    std::shared_ptr<TurnHandle> start(const Uuid& session_id, agentic_loop::TurnInputs inputs, EventSink sink,
                                      Finaliser finalise = {});
    // Stops the session's current turn and waits for its finaliser. False
    // when no turn of the session runs.
    bool stop(const Uuid& session_id);
    bool is_running(const Uuid& session_id) const;

private:
    void forget(const Uuid& session_id, const TurnHandle* handle);

    mutable std::mutex mutex_;
    std::unordered_map<Uuid, std::shared_ptr<TurnHandle>> turns_;
};

// The sink of a chat turn: each event is published to the session's live
// stream (dropped when the session has none) and recorded as steps.
EventSink chat_event_sink(streams::StreamMap& streams, const Uuid& session_id, const db::Pool& pool);

// The sink of a workflow run: events wait for room in the run's channel;
// once the channel is closed they are dropped.
EventSink channel_event_sink(std::shared_ptr<Channel<AgentEvent>> channel);

// The finaliser of a chat turn: stores the messages the turn added that
// have no stored id yet and adds the turn's tokens to the session.
void persist_turn_output(const db::Pool& pool, agentic_loop::TurnOutcome& outcome);

}  // namespace orvel_backend::agent::running_turns
