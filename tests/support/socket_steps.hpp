#pragma once

// The socket steps that the test clients share: each runs one operation on
// a blocking-looking call with a time limit. Internal to tests/support.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdint>
#include <utility>

#include "support/http_client.hpp"

namespace support::socket_steps {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Runs one asynchronous operation to its end or until the time runs out, in
// which case the socket's operations are cancelled. Returns its error.
template <class Start>
beast::error_code run_for(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds timeout,
                          Start&& start) {
    beast::error_code result = asio::error::would_block;
    bool is_done = false;
    io.restart();
    start([&](beast::error_code error, auto&&...) {
        result = error;
        is_done = true;
    });
    io.run_for(timeout);
    if (!is_done) {
        beast::error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
        result = asio::error::timed_out;
    }
    return result;
}

// Connects to 127.0.0.1:port within the client time-out.
bool connect(asio::io_context& io, tcp::socket& socket, std::uint16_t port);

// Whether the headers set Host themselves.
bool names_host(const HeaderList& headers);

}  // namespace support::socket_steps
