#include "core/log_throttle.hpp"

#include <utility>

namespace orvel_backend::log {
namespace {

// Far more distinct failures than a backend has routes; only then are
// finished runs forgotten.
constexpr std::size_t kRunsKept = 512;

std::string run_key(Level level, std::string_view target, std::string_view message, std::string_view key) {
    // The parts are joined with a byte that none of them holds in practice;
    // a clash would only merge two runs' counts.
    std::string joined(level_name(level));
    for (auto part : {target, message, key}) {
        joined += '\x1f';
        joined += part;
    }
    return joined;
}

}  // namespace

Throttle::Throttle(std::chrono::milliseconds interval, std::function<Clock::time_point()> now)
    : interval_(interval), now_(std::move(now)) {}

bool Throttle::emit(Level level, std::string_view target, std::string message, std::vector<Field> fields,
                    std::string_view key) {
    if (!enabled(level, target)) return false;
    long long held_back = 0;
    {
        std::lock_guard lock(mutex_);
        auto now = now_();
        auto [run, is_new] = runs_.try_emplace(run_key(level, target, message, key), Run{now, 0});
        if (!is_new) {
            if (now - run->second.emitted_at < interval_) {
                ++run->second.held_back;
                return false;
            }
            held_back = std::exchange(run->second.held_back, 0);
            run->second.emitted_at = now;
        }
        if (is_new && runs_.size() > kRunsKept) forget_finished_runs(now);
    }
    if (held_back > 0) fields.push_back(field(std::string(kRepeatedField), held_back));
    log::emit(level, target, std::move(message), std::move(fields));
    return true;
}

void Throttle::forget_finished_runs(Clock::time_point now) {
    std::erase_if(runs_, [&](const auto& entry) { return now - entry.second.emitted_at >= interval_; });
}

}  // namespace orvel_backend::log
