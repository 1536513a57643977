#include "http/accept_backoff.hpp"

#include <algorithm>

namespace orvel_backend::http {

AcceptBackoff::Step AcceptBackoff::on_failure(std::chrono::steady_clock::time_point now) {
    Step step{next_delay_};
    next_delay_ = std::min(next_delay_ * 2, kLongestDelay);
    ++unreported_;
    if (!last_report_ || now - *last_report_ >= kReportInterval) {
        step.should_report = true;
        step.failures = unreported_;
        last_report_ = now;
        unreported_ = 0;
    }
    return step;
}

}  // namespace orvel_backend::http
