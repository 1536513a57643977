#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/text.hpp"
#include "support/http_client.hpp"
#include "support/socket_steps.hpp"

// The WebSocket client apart from the HTTP one: Beast's WebSocket stream is
// the costliest part of the test clients to compile.

namespace support {

namespace {

namespace websocket = boost::beast::websocket;
using namespace socket_steps;
using orvel_backend::text::eq_ignore_ascii_case;

}  // namespace

struct WebSocketClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> socket{io};
    HttpResponse refusal;
    bool is_connected = false;
    bool is_closed = false;
};

WebSocketClient::WebSocketClient(std::uint16_t port, std::string_view target, HeaderList headers)
    : impl_(std::make_unique<Impl>()) {
    auto& raw_socket = impl_->socket.next_layer();
    if (!connect(impl_->io, raw_socket, port)) return;
    bool has_host = names_host(headers);
    std::string host = "127.0.0.1:" + std::to_string(port);
    for (const auto& [name, value] : headers) {
        if (eq_ignore_ascii_case(name, "host")) host = value;
    }
    impl_->socket.set_option(
        websocket::stream_base::decorator([headers, has_host](websocket::request_type& request) {
            for (const auto& [name, value] : headers) {
                if (!eq_ignore_ascii_case(name, "host") || has_host) request.set(name, value);
            }
        }));
    websocket::response_type response;
    auto error = run_for(impl_->io, raw_socket, kClientTimeout, [&](auto handler) {
        impl_->socket.async_handshake(response, host, target, std::move(handler));
    });
    if (error) {
        impl_->refusal.status = static_cast<int>(response.result_int());
        for (const auto& field : response)
            impl_->refusal.headers.emplace_back(field.name_string(), field.value());
        impl_->refusal.body = response.body();
        return;
    }
    impl_->is_connected = true;
}

WebSocketClient::~WebSocketClient() {
    beast::error_code ignored;
    impl_->socket.next_layer().close(ignored);
}

bool WebSocketClient::is_connected() const {
    return impl_->is_connected;
}
const HttpResponse& WebSocketClient::refusal() const {
    return impl_->refusal;
}
bool WebSocketClient::is_closed() const {
    return impl_->is_closed;
}

bool WebSocketClient::send(std::string_view text) {
    if (!impl_->is_connected || impl_->is_closed) return false;
    impl_->socket.text(true);
    auto error = run_for(impl_->io, impl_->socket.next_layer(), kClientTimeout, [&](auto handler) {
        impl_->socket.async_write(asio::buffer(text.data(), text.size()), std::move(handler));
    });
    return !error;
}

std::optional<std::string> WebSocketClient::receive(std::chrono::milliseconds timeout) {
    if (!impl_->is_connected || impl_->is_closed) return std::nullopt;
    beast::flat_buffer buffer;
    auto error = run_for(impl_->io, impl_->socket.next_layer(), timeout,
                         [&](auto handler) { impl_->socket.async_read(buffer, std::move(handler)); });
    if (error) {
        // A cancelled read leaves the websocket stream unusable.
        impl_->is_closed = true;
        return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
}

void WebSocketClient::close() {
    if (!impl_->is_connected || impl_->is_closed) return;
    run_for(impl_->io, impl_->socket.next_layer(), kClientTimeout, [&](auto handler) {
        impl_->socket.async_close(websocket::close_code::normal, std::move(handler));
    });
    impl_->is_closed = true;
}

}  // namespace support
