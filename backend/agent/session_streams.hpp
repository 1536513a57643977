#pragma once

// A session's live event stream and the process-wide map of them. A stream
// remembers every event of the current turn (its history) and hands each new
// one to all current subscribers through a `Broadcast`; history append and
// broadcast happen under one lock, and so do the history copy and the new
// receiver of a subscription, so a late subscriber sees every event exactly
// once: first from its copy, then live.
//
// A subscriber never slows the publisher: each holds at most `capacity`
// unread live events; when it falls further behind it loses the oldest ones,
// learns how many (logged as the lag line), and can reattach for a full
// replay of the history.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "agent/agent_event.hpp"
#include "core/broadcast.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::agent::streams {

// Unread live events one subscriber may hold.
inline constexpr std::size_t kStreamCapacity = 256;

// Events are shared read-only between the history and every subscriber's
// queue, so a fan-out to many subscribers copies pointers, not events.
using SharedEvent = std::shared_ptr<const AgentEvent>;

// One reader of a stream: the history as it was at subscription time, then
// the live events that followed it, without gap or duplicate.
class Subscription {
public:
    Subscription() = default;
    Subscription(std::vector<SharedEvent> history, Broadcast<SharedEvent>::Subscription live)
        : history_(std::move(history)), live_(std::move(live)) {}

    // The next event, waiting until `deadline` for a live one. `Lagged` says
    // how many live events were lost (the lag line is logged); `Closed` comes
    // after the last event once the stream has closed.
    Delivery<SharedEvent> next_until(std::chrono::steady_clock::time_point deadline,
                                     std::stop_token stop = {});
    // The next event if one is there now; `Empty` otherwise.
    Delivery<SharedEvent> try_next();

    std::size_t history_size() const { return history_.size(); }

private:
    std::optional<Delivery<SharedEvent>> from_history();

    std::vector<SharedEvent> history_;
    std::size_t replayed_ = 0;
    Broadcast<SharedEvent>::Subscription live_;
};

class SessionStream {
public:
    explicit SessionStream(std::size_t capacity = kStreamCapacity) : live_(capacity) {}
    SessionStream(const SessionStream&) = delete;
    SessionStream& operator=(const SessionStream&) = delete;

    // Appends to the history and hands the event to every subscriber; never
    // waits for a subscriber. After `close` events are dropped.
    void publish(AgentEvent event);
    // `on_ready` runs on the publisher's thread, under the stream's lock,
    // whenever a live event arrives (and once at close); it must not block
    // nor call back into the stream.
    Subscription subscribe(std::function<void()> on_ready = {});
    // Subscribers read what they hold, then see `Closed`.
    void close();

    std::size_t history_size() const;

private:
    mutable std::mutex mutex_;
    std::vector<SharedEvent> history_;
    Broadcast<SharedEvent> live_;
    bool is_closed_ = false;
};

// Identifies one opening of a session's stream, so that the task that opened
// it removes only its own stream and never a later turn's.
using StreamToken = std::uint64_t;

struct OpenedStream {
    std::shared_ptr<SessionStream> stream;
    StreamToken token = 0;
};

// Session id → its current stream. Locks are held only to find or swap an
// entry, never while publishing.
class StreamMap {
public:
    // A new, empty stream replaces (and closes) any earlier one of the session.
    OpenedStream open(const Uuid& session_id);
    std::shared_ptr<SessionStream> find(const Uuid& session_id) const;
    // Removes and closes the session's stream only when it is still the one
    // opened with `token`; answers whether it did.
    bool remove_if_current(const Uuid& session_id, StreamToken token);
    std::size_t size() const;

private:
    struct Entry {
        std::shared_ptr<SessionStream> stream;
        StreamToken token = 0;
    };
    mutable std::mutex mutex_;
    std::unordered_map<Uuid, Entry> entries_;
    StreamToken next_token_ = 1;
};

OpenedStream open_stream(StreamMap& map, const Uuid& session_id);
// No stream for the session: the event is dropped silently.
void publish(StreamMap& map, const Uuid& session_id, AgentEvent event);
// No stream for the session: none (no turn is being streamed).
std::optional<Subscription> subscribe(StreamMap& map, const Uuid& session_id,
                                      std::function<void()> on_ready = {});

// The line logged when a subscriber lost `missed` live events.
std::string lag_message(std::size_t missed);

}  // namespace orvel_backend::agent::streams
