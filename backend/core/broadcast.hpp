#pragma once

// Fan-out of events from publishers to any number of subscribers (file events
// to the file sockets, turn events to their streams). Every subscriber has its
// own bounded queue, so publishing never waits for anybody: when a
// subscriber's queue is full its oldest item is dropped and counted, and the
// subscriber's next read reports how many it missed (`Lagged`) before the
// items still held. A subscriber that sees `Lagged` knows its picture is
// incomplete and can tell its own client to read the state afresh instead of
// trusting a stream with holes in it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace orvel_backend {

enum class BroadcastWait { Item, Lagged, Empty, Closed, TimedOut, Stopped };

template <class T>
struct Delivery {
    BroadcastWait status = BroadcastWait::Closed;
    std::optional<T> value;  // set when status is Item
    std::size_t missed = 0;  // set when status is Lagged
};

template <class T>
class Broadcast {
    struct Queue {
        std::deque<T> items;
        std::size_t missed = 0;
        std::condition_variable_any filled;
        std::function<void()> on_ready;
    };

    struct Shared {
        explicit Shared(std::size_t capacity) : capacity(capacity) {}
        const std::size_t capacity;
        std::mutex mutex;
        std::vector<std::shared_ptr<Queue>> queues;
        bool closed = false;
    };

public:
    // One subscriber's end. Reading is for one thread at a time; the
    // subscription leaves the broadcast when it is destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                leave();
                shared_ = std::move(other.shared_);
                queue_ = std::move(other.queue_);
            }
            return *this;
        }
        ~Subscription() { leave(); }

        // What is there now, without waiting: an item, the count of items
        // lost before it, `Empty`, or `Closed` once the broadcast is closed
        // and this queue drained.
        Delivery<T> try_next() {
            if (!shared_) return {};
            std::lock_guard lock(shared_->mutex);
            return take();
        }

        template <class Clock, class Duration>
        Delivery<T> next_until(std::chrono::time_point<Clock, Duration> deadline, std::stop_token stop = {}) {
            if (!shared_) return {};
            std::unique_lock lock(shared_->mutex);
            queue_->filled.wait_until(lock, stop, deadline, [&] {
                return shared_->closed || queue_->missed > 0 || !queue_->items.empty();
            });
            auto delivery = take();
            if (delivery.status != BroadcastWait::Empty) return delivery;
            return {stop.stop_requested() ? BroadcastWait::Stopped : BroadcastWait::TimedOut, std::nullopt,
                    0};
        }

        template <class Rep, class Period>
        Delivery<T> next_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
            return next_until(std::chrono::steady_clock::now() + timeout, std::move(stop));
        }

        bool is_active() const { return shared_ != nullptr; }

    private:
        friend class Broadcast;
        Subscription(std::shared_ptr<Shared> shared, std::shared_ptr<Queue> queue)
            : shared_(std::move(shared)), queue_(std::move(queue)) {}

        // Lost items are reported before the ones that followed them.
        Delivery<T> take() {
            if (queue_->missed > 0)
                return {BroadcastWait::Lagged, std::nullopt, std::exchange(queue_->missed, 0)};
            if (!queue_->items.empty()) {
                Delivery<T> delivery{BroadcastWait::Item, std::move(queue_->items.front()), 0};
                queue_->items.pop_front();
                return delivery;
            }
            return {shared_->closed ? BroadcastWait::Closed : BroadcastWait::Empty, std::nullopt, 0};
        }

        void leave() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            std::erase(shared_->queues, queue_);
            shared_.reset();
            queue_.reset();
        }

        std::shared_ptr<Shared> shared_;
        std::shared_ptr<Queue> queue_;
    };

    // Each subscriber holds at most `capacity` unread items (at least one).
    explicit Broadcast(std::size_t capacity)
        : shared_(std::make_shared<Shared>(capacity == 0 ? 1 : capacity)) {}
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    ~Broadcast() { close(); }

    // Receives every item published from now on. `on_ready` runs on the
    // publisher's thread after each publication that gave this subscriber
    // something to read, and once at close; it must not block, and it may
    // still run once just after the subscription ended, so it should hold
    // what it touches weakly.
    Subscription subscribe(std::function<void()> on_ready = {}) {
        auto queue = std::make_shared<Queue>();
        queue->on_ready = std::move(on_ready);
        std::lock_guard lock(shared_->mutex);
        shared_->queues.push_back(queue);
        return Subscription(shared_, std::move(queue));
    }

    // Hands the items to every subscriber in order, with one wake-up each.
    // Never waits. Answers how many subscribers there were; items published
    // to nobody are dropped.
    std::size_t publish_all(std::span<const T> items) {
        if (items.empty()) return 0;
        std::vector<std::shared_ptr<Queue>> reached;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return 0;
            reached = shared_->queues;
            for (auto& queue : reached) {
                for (const auto& item : items) {
                    if (queue->items.size() == shared_->capacity) {
                        queue->items.pop_front();
                        ++queue->missed;
                    }
                    queue->items.push_back(item);
                }
            }
        }
        wake(reached);
        return reached.size();
    }

    std::size_t publish(T item) { return publish_all(std::span<const T>(&item, 1)); }

    // Publishing ends; subscribers still read what they hold, then `Closed`.
    void close() {
        std::vector<std::shared_ptr<Queue>> reached;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->closed) return;
            shared_->closed = true;
            reached = shared_->queues;
        }
        wake(reached);
    }

    std::size_t subscriber_count() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->queues.size();
    }

private:
    static void wake(const std::vector<std::shared_ptr<Queue>>& queues) {
        for (const auto& queue : queues) {
            queue->filled.notify_all();
            if (queue->on_ready) queue->on_ready();
        }
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace orvel_backend
