#pragma once

// A WebSocket connection as handlers see it. Messages arrive on the worker
// pool one at a time, in order; sending is safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <deque>

namespace orvel_backend::http {

class WebSocketSession {
public:
    // False once the connection is closing or closed.
    bool send_text(std::string text);
    // Starts the closing handshake after the queued messages.
    void close();
    bool is_open() const;

    // Server side.
    struct Outgoing {
        std::deque<std::string> messages;
        bool is_closing = false;
    };
    Outgoing take();
    void on_ready(std::function<void()> notify);
    void end_from_server();

private:
    mutable std::mutex mutex_;
    std::deque<std::string> outgoing_;
    bool is_closing_ = false;
    bool has_ended_ = false;
    std::function<void()> notify_;
};

class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    virtual void on_open(const std::shared_ptr<WebSocketSession>& /*session*/) {}
    virtual void on_message(const std::shared_ptr<WebSocketSession>& session, const std::string& text) = 0;
    // Once, when the connection has ended for any reason.
    virtual void on_close() {}
};

}  // namespace orvel_backend::http
