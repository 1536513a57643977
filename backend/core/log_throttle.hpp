#pragma once

// A guard against log floods: a failure that repeats on every request (a
// database server that is away, say) is written once per interval, and the
// repeats it held back are counted and reported with the next one written.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace orvel_backend::log {

// The interval that the backend's failure logs use.
inline constexpr std::chrono::seconds kRepeatInterval{10};

// The number of repeats held back, on the first event written after them.
inline constexpr std::string_view kRepeatedField = "repeated";

class Throttle {
public:
    using Clock = std::chrono::steady_clock;

    // `now` is the clock; tests pass their own to move time by hand.
    explicit Throttle(std::chrono::milliseconds interval = kRepeatInterval,
                      std::function<Clock::time_point()> now = Clock::now);

    // Emits the event unless an identical one (same level, target, message
    // and key) was emitted less than the interval ago; the key says what
    // else makes two failures the same (a status and a path, say), since
    // the fields may differ in parts that do not matter (a latency). True
    // when the event was emitted.
    bool emit(Level level, std::string_view target, std::string message, std::vector<Field> fields = {},
              std::string_view key = {});

private:
    struct Run {
        Clock::time_point emitted_at;
        long long held_back = 0;
    };

    // Forgets runs whose interval has passed once there are many, so that a
    // stream of distinct failures cannot grow the table without bound.
    void forget_finished_runs(Clock::time_point now);

    std::chrono::milliseconds interval_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, Run> runs_;
};

}  // namespace orvel_backend::log
