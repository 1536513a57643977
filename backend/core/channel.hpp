#pragma once

// Hand-off of values between threads: a queue that its senders close when they
// are done and its receiver can abandon. Every wait ends on an item, on close,
// on a deadline or on a stop request, whichever comes first; nothing polls.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace orvel_backend {

enum class ChannelWait { Item, Closed, TimedOut, Stopped };

template <class T>
struct Received {
    ChannelWait status = ChannelWait::Closed;
    std::optional<T> value;  // set when status is Item
};

template <class T>
class Channel {
public:
    // A capacity of 0 leaves the queue unbounded; otherwise a sender waits
    // while the queue holds `capacity` items, which slows a fast producer down
    // to its consumer.
    explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues the value, waiting for room. False when the channel is closed
    // (before or during the wait) or `stop` is requested; the value is dropped.
    bool send(T value, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (capacity_ != 0) {
            room_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
        }
        if (closed_ || stop.stop_requested()) return false;
        items_.push_back(std::move(value));
        lock.unlock();
        filled_.notify_one();
        return true;
    }

    // Queues the value only when there is room at once.
    bool try_send(T value) {
        std::unique_lock lock(mutex_);
        if (closed_ || (capacity_ != 0 && items_.size() >= capacity_)) return false;
        items_.push_back(std::move(value));
        lock.unlock();
        filled_.notify_one();
        return true;
    }

    // The next item; none once the channel is closed and drained, or when
    // `stop` is requested first.
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        return take(lock);
    }

    template <class Clock, class Duration>
    Received<T> receive_until(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        bool is_ready = filled_.wait_until(lock, stop, deadline, [&] { return closed_ || !items_.empty(); });
        if (!items_.empty()) return {ChannelWait::Item, take(lock)};
        if (closed_) return {ChannelWait::Closed, std::nullopt};
        if (stop.stop_requested()) return {ChannelWait::Stopped, std::nullopt};
        (void)is_ready;
        return {ChannelWait::TimedOut, std::nullopt};
    }

    template <class Rep, class Period>
    Received<T> receive_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
        return receive_until(std::chrono::steady_clock::now() + timeout, std::move(stop));
    }

    std::optional<T> try_receive() {
        std::unique_lock lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return take(lock);
    }

    // The senders are done: further sends fail, the receiver still gets what
    // is queued and then the end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        filled_.notify_all();
        room_.notify_all();
    }

    // The receiver has gone: queued items are dropped and every sender,
    // waiting or not, fails from now on.
    void abandon() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(items_);
        }
        filled_.notify_all();
        room_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    T take(std::unique_lock<std::mutex>& lock) {
        T value = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        room_.notify_one();
        return value;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any filled_;
    std::condition_variable_any room_;
    std::deque<T> items_;
    bool closed_ = false;
};

// Sleeps for `duration` unless `stop` is requested first; true when the whole
// time passed. A retry back-off waits here so that a stop ends it at once.
template <class Rep, class Period>
bool sleep_unless_stopped(std::chrono::duration<Rep, Period> duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace orvel_backend
