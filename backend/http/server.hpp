#pragma once

// The HTTP server: listens on 127.0.0.1 only, reads requests on a few I/O
// threads, runs handlers on a worker pool (a route marked inline runs on the
// I/O thread), and streams event streams and WebSocket connections without
// blocking either.
//
// Before routing it refuses (403, coded JSON body) a request whose Host is
// not this server's loopback address or "localhost" with our port, which
// stops DNS rebinding; and a state-changing request or WebSocket upgrade
// whose Origin is present and not trusted, which stops cross-site requests
// from pages the user happens to visit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "http/router.hpp"

namespace orvel_backend::http {

struct ServerOptions {
    int io_threads = 2;
    int worker_threads = 8;
    // Requests waiting for a worker: past this many a request is answered
    // 503 at once, and one that waited longer than the deadline is answered
    // 503 without running, so that an overload sheds work instead of
    // queueing it without end.
    std::size_t queue_limit = 1024;
    std::chrono::milliseconds queue_deadline{30'000};
    // Origins trusted besides the server's own http://127.0.0.1:<port> and
    // http://localhost:<port> (the cross-origin policy's list).
    std::vector<std::string> trusted_origins{};
    std::chrono::milliseconds sse_keep_alive{15'000};
    // A client that sends nothing (or too slowly) for this long is dropped.
    std::chrono::milliseconds read_timeout{30'000};
    std::size_t header_limit = 16 * 1024;
};

inline constexpr std::string_view kHostRefusal = "Host not allowed";
inline constexpr std::string_view kOriginRefusal = "Origin not allowed";

class Server {
public:
    explicit Server(Router router, ServerOptions options = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and returns the bound port.
    // A failure's message is the system's reason alone ("Address already in
    // use"); the caller names the address.
    Result<std::uint16_t> bind(std::uint16_t port);
    // Starts the I/O threads and the worker pool; returns at once.
    Result<void> start();
    // Stops accepting, ends every connection and joins all threads.
    void stop();

    std::uint16_t port() const;
    std::size_t open_connections() const;
    std::size_t open_streams() const;
    // Requests waiting for a worker.
    std::size_t queued_requests() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvel_backend::http
