#pragma once

// Paces the accept loop after failed accepts. A failure such as running out
// of file descriptors repeats at once while the cause lasts, so retrying
// straight away would spin: the wait doubles from 5 ms to 1 s and starts
// over after a success, and the failure is reported once per interval
// rather than once per attempt.

#include <chrono>
#include <cstddef>
#include <optional>

namespace orvel_backend::http {

class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstDelay{5};
    static constexpr std::chrono::milliseconds kLongestDelay{1000};
    static constexpr std::chrono::seconds kReportInterval{10};

    struct Step {
        std::chrono::milliseconds delay;  // wait this long before accepting again
        bool should_report = false;
        std::size_t failures = 0;  // failures since the last report, this one included
    };

    Step on_failure(std::chrono::steady_clock::time_point now);
    void on_success() { next_delay_ = kFirstDelay; }

private:
    std::chrono::milliseconds next_delay_ = kFirstDelay;
    std::optional<std::chrono::steady_clock::time_point> last_report_;
    std::size_t unreported_ = 0;
};

}  // namespace orvel_backend::http
