#include "http/server_streams.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>

#include "core/log.hpp"
#include "http/sse.hpp"
#include "http/websocket.hpp"

namespace orvel_backend::http::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Reads (and drops) whatever the client sends until it closes the
// connection, then wakes the stream's loop.
asio::awaitable<void> watch_for_close(std::shared_ptr<Stream> stream, std::shared_ptr<bool> is_gone,
                                      std::weak_ptr<asio::steady_timer> wake) {
    char scratch[512];
    for (;;) {
        auto [error, count] = co_await stream->socket().async_read_some(asio::buffer(scratch), use_tuple);
        if (error) break;
    }
    *is_gone = true;
    if (auto timer = wake.lock()) timer->cancel();
}

// Wakes a loop on the connection's strand from any thread.
template <class Executor>
std::function<void()> waker(Executor executor, const std::shared_ptr<asio::steady_timer>& timer) {
    return [executor, weak = std::weak_ptr<asio::steady_timer>(timer)] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock()) timer->cancel();
        });
    };
}

template <class Socket>
asio::awaitable<void> write_loop(std::shared_ptr<Socket> socket, std::shared_ptr<WebSocketSession> session,
                                 std::shared_ptr<asio::steady_timer> wake,
                                 std::shared_ptr<bool> is_reader_done) {
    for (;;) {
        auto outgoing = session->take();
        for (auto& message : outgoing.messages) {
            socket->text(true);
            auto [error, size] = co_await socket->async_write(asio::buffer(message), use_tuple);
            if (error) co_return;
        }
        if (outgoing.is_closing) {
            co_await socket->async_close(websocket::close_code::normal, use_tuple);
            co_return;
        }
        if (*is_reader_done) co_return;
        // A wake-up that came while writing found no wait to end: look again.
        if (!outgoing.messages.empty()) continue;
        wake->expires_after(std::chrono::hours(24));
        co_await wake->async_wait(use_tuple);
        if (*is_reader_done) co_return;
    }
}

template <class Call>
void guarded(Call&& call) {
    try {
        call();
    } catch (const std::exception& failure) {
        log::error(kLogTarget, "WebSocket handler failed: {}", failure.what());
    } catch (...) {
        log::error(kLogTarget, "WebSocket handler failed");
    }
}

}  // namespace

std::string status_line(int status) {
    auto reason = wire::obsolete_reason(wire::int_to_status(static_cast<unsigned>(status)));
    return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

bool is_safe_header(std::string_view name, std::string_view value) {
    auto is_break = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return !name.empty() && std::ranges::none_of(name, is_break) && std::ranges::none_of(value, is_break);
}

asio::awaitable<bool> write_bytes(Stream& stream, std::string_view bytes, std::chrono::milliseconds timeout) {
    stream.expires_after(timeout);
    auto [error, written] =
        co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    stream.expires_never();
    co_return !error;
}

asio::awaitable<void> run_event_stream(std::shared_ptr<Stream> stream, Response response,
                                       std::chrono::milliseconds write_timeout,
                                       std::chrono::milliseconds keep_alive,
                                       std::atomic<std::size_t>& open_streams) {
    Counted counted(open_streams);
    auto events = std::move(response.event_stream);
    struct EndOnExit {
        std::shared_ptr<SseStream> events;
        ~EndOnExit() { events->end_from_server(); }
    } end_on_exit{events};

    // The body runs until the connection closes, so no length is sent.
    std::string head = status_line(response.status);
    for (const auto& [name, value] : response.headers.entries()) {
        if (is_safe_header(name, value)) head += name + ": " + value + "\r\n";
    }
    head += "connection: close\r\n\r\n";
    if (!co_await write_bytes(*stream, head, write_timeout)) co_return;

    auto executor = stream->get_executor();
    auto wake = std::make_shared<asio::steady_timer>(executor);
    auto is_gone = std::make_shared<bool>(false);
    events->on_ready(waker(executor, wake));
    asio::co_spawn(executor, watch_for_close(stream, is_gone, wake), asio::detached);

    auto last_write = std::chrono::steady_clock::now();
    while (!*is_gone) {
        auto pending = events->take();
        if (!pending.bytes.empty()) {
            if (!co_await write_bytes(*stream, pending.bytes, write_timeout)) break;
            last_write = std::chrono::steady_clock::now();
        }
        if (pending.is_closed || *is_gone) break;
        // A wake-up that came while writing found no wait to end: look again.
        if (!pending.bytes.empty()) continue;
        wake->expires_at(last_write + keep_alive);
        auto [error] = co_await wake->async_wait(use_tuple);
        if (!error && !*is_gone) {
            if (!co_await write_bytes(*stream, kSseKeepAlive, write_timeout)) break;
            last_write = std::chrono::steady_clock::now();
        }
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream->socket().close(ignored);
}

asio::awaitable<void> run_websocket(Stream stream, UpgradeRequest upgrade,
                                    std::shared_ptr<WebSocketHandler> handler, asio::thread_pool& workers) {
    using Socket = websocket::stream<Stream>;
    auto socket = std::make_shared<Socket>(std::move(stream));
    socket->next_layer().expires_never();
    socket->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    socket->read_message_max(kDefaultBodyLimit);
    auto [accept_error] = co_await socket->async_accept(upgrade, use_tuple);
    if (accept_error) co_return;

    auto session = std::make_shared<WebSocketSession>();
    auto executor = socket->get_executor();
    auto wake = std::make_shared<asio::steady_timer>(executor);
    auto is_reader_done = std::make_shared<bool>(false);
    session->on_ready(waker(executor, wake));
    // One handler call at a time, in the order the messages came.
    auto calls = asio::make_strand(workers.get_executor());
    asio::post(calls, [handler, session] { guarded([&] { handler->on_open(session); }); });
    asio::co_spawn(executor, write_loop(socket, session, wake, is_reader_done), asio::detached);

    beast::flat_buffer buffer;
    for (;;) {
        auto [error, size] = co_await socket->async_read(buffer, use_tuple);
        if (error) break;
        auto message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        asio::post(calls, [handler, session, message = std::move(message)] {
            guarded([&] { handler->on_message(session, message); });
        });
    }
    *is_reader_done = true;
    session->end_from_server();
    wake->cancel();
    asio::post(calls, [handler] { guarded([&] { handler->on_close(); }); });
}

}  // namespace orvel_backend::http::detail
