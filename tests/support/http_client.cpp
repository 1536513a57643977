#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/text.hpp"
#include "support/socket_steps.hpp"

namespace support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = asio::ip::tcp;
using orvel_backend::text::eq_ignore_ascii_case;
using socket_steps::connect;
using socket_steps::names_host;
using socket_steps::run_for;

std::string format_request(std::string_view method, std::string_view target, std::uint16_t port,
                           const HeaderList& headers, std::string_view body, bool has_body_length) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    if (!names_host(headers)) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (has_body_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

HttpResponse from_beast(wire::response<wire::string_body>& response) {
    HttpResponse out;
    out.status = static_cast<int>(response.result_int());
    for (const auto& field : response) out.headers.emplace_back(field.name_string(), field.value());
    out.body = std::move(response.body());
    return out;
}

// Splits "HTTP/1.1 200 OK\r\nname: value\r\n..." into status and headers.
HttpResponse parse_head(std::string_view head) {
    HttpResponse out;
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    auto space = status_line.find(' ');
    if (space != std::string_view::npos) out.status = std::atoi(std::string(status_line.substr(space + 1, 3)).c_str());
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        auto line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        out.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(orvel_backend::text::trim(line.substr(colon + 1))));
    }
    return out;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (eq_ignore_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

nlohmann::json HttpResponse::json() const {
    return nlohmann::json::parse(body, nullptr, false).is_discarded() ? nlohmann::json() : nlohmann::json::parse(body);
}

HttpResponse HttpClient::request(std::string_view method, std::string_view target, std::string body,
                                 HeaderList headers) const {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect(io, socket, port_)) return {};
    bool has_body = !body.empty() || (method != "GET" && method != "HEAD" && method != "OPTIONS");
    auto bytes = format_request(method, target, port_, headers, body, has_body);
    // A server that refuses early may stop reading; its answer is still read.
    auto error = run_for(io, socket, kClientTimeout,
                         [&](auto handler) { asio::async_write(socket, asio::buffer(bytes), std::move(handler)); });
    beast::flat_buffer buffer;
    wire::response_parser<wire::string_body> parser;
    parser.body_limit(1024 * 1024 * 1024);
    if (method == "HEAD") parser.skip(true);
    error = run_for(io, socket, kClientTimeout,
                    [&](auto handler) { wire::async_read(socket, buffer, parser, std::move(handler)); });
    if (error) return {};
    return from_beast(parser.get());
}

HttpResponse HttpClient::get(std::string_view target, HeaderList headers) const {
    return request("GET", target, {}, std::move(headers));
}

HttpResponse HttpClient::send_json(std::string_view method, std::string_view target, const nlohmann::json& body,
                                   HeaderList headers) const {
    headers.emplace_back("Content-Type", "application/json");
    return request(method, target, body.dump(), std::move(headers));
}

HttpClient::RawReply HttpClient::raw(std::string_view bytes, std::chrono::milliseconds timeout) const {
    asio::io_context io;
    tcp::socket socket(io);
    if (!connect(io, socket, port_)) return {};
    auto error = run_for(io, socket, timeout, [&](auto handler) {
        asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), std::move(handler));
    });
    RawReply reply;
    // The server may answer and close before it read everything we sent.
    for (;;) {
        char chunk[4096];
        std::size_t count = 0;
        error = run_for(io, socket, timeout, [&](auto handler) {
            socket.async_read_some(asio::buffer(chunk), [&, handler = std::move(handler)](beast::error_code e,
                                                                                          std::size_t n) mutable {
                count = n;
                handler(e);
            });
        });
        reply.bytes.append(chunk, count);
        if (error) {
            reply.is_closed_by_server = error != asio::error::timed_out;
            break;
        }
    }
    return reply;
}

struct SseReader::Impl {
    asio::io_context io;
    tcp::socket socket{io};
    HttpResponse head;
    std::string pending;
    bool has_ended = false;

    // Reads more bytes; false at the end of the stream or on timeout.
    bool read_more(std::chrono::milliseconds timeout) {
        char chunk[4096];
        std::size_t count = 0;
        auto error = run_for(io, socket, timeout, [&](auto handler) {
            socket.async_read_some(asio::buffer(chunk), [&, handler = std::move(handler)](beast::error_code e,
                                                                                          std::size_t n) mutable {
                count = n;
                handler(e);
            });
        });
        pending.append(chunk, count);
        if (error && error != asio::error::timed_out) has_ended = true;
        return !error;
    }
};

SseReader::SseReader(std::uint16_t port, std::string_view target, std::string_view method, std::string body,
                     HeaderList headers)
    : impl_(std::make_unique<Impl>()) {
    if (!connect(impl_->io, impl_->socket, port)) {
        impl_->has_ended = true;
        return;
    }
    headers.emplace_back("Accept", "text/event-stream");
    auto bytes = format_request(method, target, port, headers, body, method != "GET");
    auto error = run_for(impl_->io, impl_->socket, kClientTimeout, [&](auto handler) {
        asio::async_write(impl_->socket, asio::buffer(bytes), std::move(handler));
    });
    if (error) {
        impl_->has_ended = true;
        return;
    }
    std::size_t head_end;
    while ((head_end = impl_->pending.find("\r\n\r\n")) == std::string::npos) {
        if (!impl_->read_more(kClientTimeout)) return;
    }
    impl_->head = parse_head(impl_->pending.substr(0, head_end));
    impl_->pending.erase(0, head_end + 4);
}

SseReader::~SseReader() { close(); }

const HttpResponse& SseReader::head() const { return impl_->head; }

std::optional<SseMessage> SseReader::next(std::chrono::milliseconds timeout) {
    std::size_t block_end;
    while ((block_end = impl_->pending.find("\n\n")) == std::string::npos) {
        if (impl_->has_ended || !impl_->read_more(timeout)) return std::nullopt;
    }
    std::string block = impl_->pending.substr(0, block_end);
    impl_->pending.erase(0, block_end + 2);
    SseMessage message;
    std::vector<std::string> data_lines;
    std::string_view rest = block;
    while (!rest.empty()) {
        auto line_end = rest.find('\n');
        auto line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
        auto colon = line.find(':');
        auto field = line.substr(0, colon);
        auto value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        if (field.empty()) {
            message.comment = std::string(value);
        } else if (field == "data") {
            data_lines.emplace_back(value);
        } else if (field == "event") {
            message.event = std::string(value);
        } else if (field == "id") {
            message.id = std::string(value);
        }
    }
    for (std::size_t i = 0; i < data_lines.size(); ++i) {
        if (i > 0) message.data += "\n";
        message.data += data_lines[i];
    }
    return message;
}

bool SseReader::has_ended() const { return impl_->has_ended; }

void SseReader::close() {
    beast::error_code ignored;
    impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
}

TestServer::TestServer(orvel_backend::http::Router router, orvel_backend::http::ServerOptions options)
    : server_(std::make_unique<orvel_backend::http::Server>(std::move(router), std::move(options))) {
    auto bound = server_->bind(0);
    auto started = bound ? server_->start() : std::expected<void, orvel_backend::AppError>();
    if (!bound || !started) {
        std::fprintf(stderr, "test server failed to start: %s\n",
                     (!bound ? bound.error() : started.error()).fmt().c_str());
        std::abort();
    }
}

}  // namespace support
