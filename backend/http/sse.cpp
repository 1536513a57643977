#include "http/sse.hpp"

#include <string_view>

namespace orvel_backend::http {

std::string SseEvent::encode() const {
    std::string out;
    if (!event.empty()) out += "event: " + event + "\n";
    if (!id.empty()) out += "id: " + id + "\n";
    std::string_view rest = data;
    for (;;) {
        auto line_end = rest.find('\n');
        out += "data: ";
        out += rest.substr(0, line_end);
        out += "\n";
        if (line_end == std::string_view::npos) break;
        rest.remove_prefix(line_end + 1);
    }
    out += "\n";
    return out;
}

bool SseStream::send(SseEvent event) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (is_closing_ || has_ended_) return false;
        pending_ += event.encode();
        notify = notify_;
    }
    if (notify) notify();
    return true;
}

void SseStream::close() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (is_closing_) return;
        is_closing_ = true;
        notify = notify_;
    }
    if (notify) notify();
}

bool SseStream::is_open() const {
    std::lock_guard lock(mutex_);
    return !is_closing_ && !has_ended_;
}

bool SseStream::wait_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [&] { return has_ended_; });
}

SseStream::Pending SseStream::take() {
    std::lock_guard lock(mutex_);
    Pending pending{std::move(pending_), is_closing_};
    pending_.clear();
    return pending;
}

void SseStream::on_ready(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

void SseStream::end_from_server() {
    {
        std::lock_guard lock(mutex_);
        has_ended_ = true;
        pending_.clear();
        // The notifier refers to the connection, which is going away.
        notify_ = nullptr;
    }
    ended_.notify_all();
}

}  // namespace orvel_backend::http
