#pragma once

// Private to the server's two source files: the pieces the request loop
// shares with the long-lived answers (event streams and WebSocket
// connections). Those are compiled apart because WebSocket's templates are
// the heaviest part of the server's build. Nothing outside backend/http
// includes this header.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace orvel_backend::http::detail {

using Stream = boost::beast::tcp_stream;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

inline constexpr std::string_view kLogTarget = "orvel_backend::http";

// Counts a live connection or stream for as long as it exists.
class Counted {
public:
    explicit Counted(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::atomic<std::size_t>& count_;
};

std::string status_line(int status);

// A header line break would let a value that carries outside text split the
// response; such a header is dropped rather than sent.
bool is_safe_header(std::string_view name, std::string_view value);

// Writes bytes with a deadline; false when the client is gone or too slow.
boost::asio::awaitable<bool> write_bytes(Stream& stream, std::string_view bytes,
                                         std::chrono::milliseconds timeout);

// Sends the response head, then the stream's events until the producer
// closes it or the client leaves, with a keep-alive comment when idle.
boost::asio::awaitable<void> run_event_stream(std::shared_ptr<Stream> stream, Response response,
                                              std::chrono::milliseconds write_timeout,
                                              std::chrono::milliseconds keep_alive,
                                              std::atomic<std::size_t>& open_streams);

// Completes the upgrade and serves the connection: the handler's calls run
// on `workers`, one at a time, in the order the messages came.
boost::asio::awaitable<void> run_websocket(Stream stream, UpgradeRequest upgrade,
                                           std::shared_ptr<WebSocketHandler> handler,
                                           boost::asio::thread_pool& workers);

}  // namespace orvel_backend::http::detail
