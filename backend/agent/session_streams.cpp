#include "agent/session_streams.hpp"

#include <fmt/format.h>

#include "core/log.hpp"

namespace orvel_backend::agent::streams {

namespace {
constexpr std::string_view kLogTarget = "orvel_backend::agent::streams";
}

std::string lag_message(std::size_t missed) {
    return fmt::format(
        "[agent-stream] subscriber lagged by {} events; skipping (client can reattach via GET /stream for "
        "full "
        "replay)",
        missed);
}

std::optional<Delivery<SharedEvent>> Subscription::from_history() {
    if (replayed_ >= history_.size()) return std::nullopt;
    return Delivery<SharedEvent>{BroadcastWait::Item, history_[replayed_++], 0};
}

namespace {
Delivery<SharedEvent> noting_lag(Delivery<SharedEvent> delivery) {
    if (delivery.status == BroadcastWait::Lagged)
        log::emit(log::Level::Warn, kLogTarget, lag_message(delivery.missed));
    return delivery;
}
}  // namespace

Delivery<SharedEvent> Subscription::next_until(std::chrono::steady_clock::time_point deadline,
                                               std::stop_token stop) {
    if (auto replayed = from_history()) return std::move(*replayed);
    return noting_lag(live_.next_until(deadline, std::move(stop)));
}

Delivery<SharedEvent> Subscription::try_next() {
    if (auto replayed = from_history()) return std::move(*replayed);
    return noting_lag(live_.try_next());
}

void SessionStream::publish(AgentEvent event) {
    auto shared = std::make_shared<const AgentEvent>(std::move(event));
    std::lock_guard lock(mutex_);
    if (is_closed_) return;
    history_.push_back(shared);
    // Broadcast never waits, so holding the lock here cannot stall on a subscriber.
    live_.publish(std::move(shared));
}

Subscription SessionStream::subscribe(std::function<void()> on_ready) {
    std::lock_guard lock(mutex_);
    return Subscription(history_, live_.subscribe(std::move(on_ready)));
}

void SessionStream::close() {
    std::lock_guard lock(mutex_);
    is_closed_ = true;
    live_.close();
}

std::size_t SessionStream::history_size() const {
    std::lock_guard lock(mutex_);
    return history_.size();
}

OpenedStream StreamMap::open(const Uuid& session_id) {
    auto stream = std::make_shared<SessionStream>();
    std::shared_ptr<SessionStream> replaced;
    StreamToken token = 0;
    {
        std::lock_guard lock(mutex_);
        token = next_token_++;
        auto& entry = entries_[session_id];
        replaced = std::exchange(entry.stream, stream);
        entry.token = token;
    }
    // Subscribers of the earlier turn end instead of waiting for events that
    // now go to the new stream.
    if (replaced) replaced->close();
    return {std::move(stream), token};
}

std::shared_ptr<SessionStream> StreamMap::find(const Uuid& session_id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(session_id);
    return found == entries_.end() ? nullptr : found->second.stream;
}

bool StreamMap::remove_if_current(const Uuid& session_id, StreamToken token) {
    std::shared_ptr<SessionStream> removed;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(session_id);
        if (found == entries_.end() || found->second.token != token) return false;
        removed = std::move(found->second.stream);
        entries_.erase(found);
    }
    removed->close();
    return true;
}

std::size_t StreamMap::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

OpenedStream open_stream(StreamMap& map, const Uuid& session_id) {
    return map.open(session_id);
}

void publish(StreamMap& map, const Uuid& session_id, AgentEvent event) {
    if (auto stream = map.find(session_id)) stream->publish(std::move(event));
}

std::optional<Subscription> subscribe(StreamMap& map, const Uuid& session_id,
                                      std::function<void()> on_ready) {
    auto stream = map.find(session_id);
    if (!stream) return std::nullopt;
    return stream->subscribe(std::move(on_ready));
}

}  // namespace orvel_backend::agent::streams
