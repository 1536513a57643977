#pragma once

// A server-sent event stream fed by any thread. The server writes what is
// sent to the client, adds a keep-alive comment when the stream is idle and
// ends it when the producer closes it or the client goes away.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvel_backend::http {

struct SseEvent {
    std::string data{};
    std::string event{};  // empty: no event name
    std::string id{};     // empty: no id

    // The wire form: optional "event:" and "id:" lines, one "data:" line per
    // line of data, then a blank line.
    std::string encode() const;
};

inline constexpr std::string_view kSseKeepAlive = ": keep-alive\n\n";

class SseStream {
public:
    static std::shared_ptr<SseStream> create() { return std::make_shared<SseStream>(); }

    // False once the stream has ended (closed, or the client left): the
    // producer should stop.
    bool send(SseEvent event);
    // Ends the stream after what was already sent.
    void close();
    bool is_open() const;
    // Waits until the stream has ended; false when the time ran out first.
    bool wait_closed(std::chrono::milliseconds timeout) const;

    // Server side.
    struct Pending {
        std::string bytes;
        bool is_closed = false;
    };
    // Takes the encoded events waiting to be written.
    Pending take();
    // Called (from any thread) whenever there is something new to take.
    void on_ready(std::function<void()> notify);
    void end_from_server();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    std::string pending_;
    bool is_closing_ = false;  // the producer closed it; pending may still hold events
    bool has_ended_ = false;   // nothing more will be written
    std::function<void()> notify_;
};

}  // namespace orvel_backend::http
