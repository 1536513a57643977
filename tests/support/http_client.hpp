#pragma once

// A small HTTP client for tests: plain requests, raw bytes, an event-stream
// reader and a WebSocket client, all over 127.0.0.1 with time limits so a
// faulty server fails a test instead of hanging it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/router.hpp"
#include "http/server.hpp"

namespace support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kClientTimeout{10'000};

struct HttpResponse {
    int status = 0;  // 0 when no answer came
    HeaderList headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
    nlohmann::json json() const;  // null when the body is not JSON
};

class HttpClient {
public:
    explicit HttpClient(std::uint16_t port) : port_(port) {}

    // Adds Host 127.0.0.1:<port> unless `headers` names a host.
    HttpResponse request(std::string_view method, std::string_view target, std::string body = {},
                         HeaderList headers = {}) const;
    HttpResponse get(std::string_view target, HeaderList headers = {}) const;
    HttpResponse send_json(std::string_view method, std::string_view target, const nlohmann::json& body,
                           HeaderList headers = {}) const;

    struct RawReply {
        std::string bytes;
        bool is_closed_by_server = false;  // false: the time ran out first
    };
    // Sends the bytes as they are; returns everything received until the
    // server closed the connection or the time ran out.
    RawReply raw(std::string_view bytes, std::chrono::milliseconds timeout = kClientTimeout) const;

    std::uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
};

struct SseMessage {
    std::string event;
    std::string data;  // data lines joined by "\n"
    std::string id;
    std::optional<std::string> comment;  // set for a comment line (": keep-alive")
};

class SseReader {
public:
    SseReader(std::uint16_t port, std::string_view target, std::string_view method = "GET", std::string body = {},
              HeaderList headers = {});
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    // The response head (status and headers); body empty.
    const HttpResponse& head() const;
    // The next event or comment; none when the stream ended or the time ran out.
    std::optional<SseMessage> next(std::chrono::milliseconds timeout = kClientTimeout);
    bool has_ended() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class WebSocketClient {
public:
    // Connects and upgrades; `is_connected()` tells whether the server agreed,
    // and `refusal()` holds its answer when it did not.
    WebSocketClient(std::uint16_t port, std::string_view target, HeaderList headers = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool is_connected() const;
    const HttpResponse& refusal() const;
    bool send(std::string_view text);
    // The next text message; none when the connection closed or time ran out.
    std::optional<std::string> receive(std::chrono::milliseconds timeout = kClientTimeout);
    bool is_closed() const;
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A server on a free port of 127.0.0.1, stopped when the test ends.
class TestServer {
public:
    explicit TestServer(orvel_backend::http::Router router, orvel_backend::http::ServerOptions options = {});
    std::uint16_t port() const { return server_->port(); }
    HttpClient client() const { return HttpClient(port()); }
    orvel_backend::http::Server& server() { return *server_; }

private:
    std::unique_ptr<orvel_backend::http::Server> server_;
};

}  // namespace support
