#include "http/websocket.hpp"

namespace orvel_backend::http {

bool WebSocketSession::send_text(std::string text) {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (is_closing_ || has_ended_) return false;
        outgoing_.push_back(std::move(text));
        notify = notify_;
    }
    if (notify) notify();
    return true;
}

void WebSocketSession::close() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        if (is_closing_ || has_ended_) return;
        is_closing_ = true;
        notify = notify_;
    }
    if (notify) notify();
}

bool WebSocketSession::is_open() const {
    std::lock_guard lock(mutex_);
    return !is_closing_ && !has_ended_;
}

WebSocketSession::Outgoing WebSocketSession::take() {
    std::lock_guard lock(mutex_);
    Outgoing out{std::move(outgoing_), is_closing_};
    outgoing_.clear();
    return out;
}

void WebSocketSession::on_ready(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

void WebSocketSession::end_from_server() {
    std::lock_guard lock(mutex_);
    has_ended_ = true;
    outgoing_.clear();
    notify_ = nullptr;
}

}  // namespace orvel_backend::http
