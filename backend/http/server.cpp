#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"
#include "http/sse.hpp"
#include "http/websocket.hpp"

namespace orvel_backend::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Stream = beast::tcp_stream;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLogTarget = "orvel_backend::http";
constexpr std::string_view kBodyLimitRefusal = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kNotUpgradeRefusal = "Connection header did not include 'upgrade'";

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

bool changes_state(Method method) {
    return method != Method::Get && method != Method::Head && method != Method::Options;
}

Request make_request(const wire::request_header<>& head) {
    Request request;
    request.method_text = std::string(head.method_string());
    request.method = method_from_name(request.method_text);
    request.target = std::string(head.target());
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return request;
}

std::string status_line(int status) {
    auto reason = wire::obsolete_reason(wire::int_to_status(static_cast<unsigned>(status)));
    return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

// Writes bytes with a deadline; false when the client is gone or too slow.
asio::awaitable<bool> write_bytes(Stream& stream, std::string_view bytes, std::chrono::milliseconds timeout) {
    stream.expires_after(timeout);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    stream.expires_never();
    co_return !error;
}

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

}  // namespace

struct Server::Impl {
    Router router;
    ServerOptions options;
    std::vector<std::string> trusted_origins;
    std::vector<std::string> own_hosts;
    std::uint16_t port = 0;
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> streams{0};
    std::mutex lifecycle;
    bool is_running = false;

    // Destroyed in reverse: the worker pool's pending work refers to
    // connections, which need the io_context.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::thread_pool> workers;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;

    Impl(Router router_in, ServerOptions options_in) : router(std::move(router_in)), options(std::move(options_in)) {}

    bool is_own_host(std::string_view host) const {
        auto lowered = text::to_lower_ascii(host);
        return std::ranges::find(own_hosts, lowered) != own_hosts.end();
    }

    bool is_trusted_origin(std::string_view origin) const {
        return std::ranges::find(trusted_origins, origin) != trusted_origins.end();
    }

    std::optional<Response> refusal(const Request& request, bool is_upgrade) const {
        auto host = request.header("host");
        if (!host || !is_own_host(*host)) return Response::from_error(AppError::forbidden(std::string(kHostRefusal)));
        auto origin = request.header("origin");
        if (origin && (is_upgrade || changes_state(request.method)) && !is_trusted_origin(*origin)) {
            return Response::from_error(AppError::forbidden(std::string(kOriginRefusal)));
        }
        return std::nullopt;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_tuple);
            if (error) {
                if (!acceptor.is_open()) co_return;
                continue;
            }
            auto executor = socket.get_executor();
            asio::co_spawn(executor, connection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        Counted counted(connections);
        auto stream = std::make_shared<Stream>(std::move(socket));
        try {
            co_await serve(stream);
        } catch (const std::exception& failure) {
            log::debug(kLogTarget, "Connection ended: {}", failure.what());
        }
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->socket().close(ignored);
    }

    asio::awaitable<bool> send(Stream& stream, Response response, bool is_head, bool keep_alive) {
        wire::response<wire::string_body> out;
        out.result(static_cast<unsigned>(response.status));
        out.version(11);
        for (const auto& [name, value] : response.headers.entries()) out.insert(name, value);
        if (is_head) {
            if (!response.body.empty() || !response.headers.contains("content-length")) {
                out.content_length(response.body.size());
            }
        } else {
            out.body() = std::move(response.body);
            out.prepare_payload();
        }
        out.keep_alive(keep_alive);
        stream.expires_after(options.read_timeout);
        auto [error, written] = co_await wire::async_write(stream, out, use_tuple);
        stream.expires_never();
        co_return !error && keep_alive;
    }

    asio::awaitable<void> serve(std::shared_ptr<Stream> stream) {
        beast::flat_buffer buffer;
        for (;;) {
            wire::request_parser<wire::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
            // The route decides the limit; Beast would otherwise apply its
            // own to the declared length while reading the head.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            stream->expires_after(options.read_timeout);
            auto [head_error, head_size] = co_await wire::async_read_header(*stream, buffer, parser, use_tuple);
            if (head_error) {
                co_await answer_read_failure(*stream, head_error);
                co_return;
            }
            Request request = make_request(parser.get());
            bool is_upgrade = websocket::is_upgrade(parser.get());
            if (auto refused = refusal(request, is_upgrade)) {
                co_await send(*stream, std::move(*refused), false, false);
                co_return;
            }
            auto limit = router.body_limit(request.method, request.path);
            parser.body_limit(limit);
            if (parser.content_length() && *parser.content_length() > limit) {
                co_await send(*stream, Response::text(413, std::string(kBodyLimitRefusal)), false, false);
                co_await drain(*stream);
                co_return;
            }
            if (auto expect = request.header("expect"); expect && text::eq_ignore_ascii_case(*expect, "100-continue")) {
                if (!co_await write_bytes(*stream, "HTTP/1.1 100 Continue\r\n\r\n", options.read_timeout)) co_return;
            }
            stream->expires_after(options.read_timeout);
            auto [body_error, body_size] = co_await wire::async_read(*stream, buffer, parser, use_tuple);
            if (body_error) {
                co_await answer_read_failure(*stream, body_error);
                co_return;
            }
            stream->expires_never();
            request.body = std::move(parser.get().body());
            bool keep_alive = parser.get().keep_alive();

            Response response = co_await asio::co_spawn(
                workers->get_executor(),
                [this, &request]() -> asio::awaitable<Response> { co_return router.handle(request); },
                asio::use_awaitable);

            if (response.websocket) {
                if (!is_upgrade) {
                    co_await send(*stream, Response::text(400, std::string(kNotUpgradeRefusal)), false, false);
                    co_return;
                }
                co_await run_websocket(std::move(*stream), parser.release(), std::move(response.websocket));
                co_return;
            }
            if (response.event_stream) {
                co_await run_event_stream(stream, std::move(response));
                co_return;
            }
            if (!co_await send(*stream, std::move(response), request.method == Method::Head, keep_alive)) co_return;
        }
    }

    // Closing a socket with unread input resets the connection, and the
    // client may lose the answer it has not read yet; so after a refusal the
    // rest of what the client sends is read and dropped, within bounds.
    asio::awaitable<void> drain(Stream& stream) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(std::min<std::chrono::milliseconds>(options.read_timeout, std::chrono::seconds(5)));
        std::size_t total = 0;
        char scratch[16 * 1024];
        while (total < 64 * 1024 * 1024) {
            auto [error, count] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
            if (error) break;
            total += count;
        }
        stream.expires_never();
    }

    // A clean close or a timeout just ends the connection; a request that
    // cannot be read gets an answer first.
    asio::awaitable<void> answer_read_failure(Stream& stream, beast::error_code error) {
        if (error == wire::error::end_of_stream || error == beast::error::timeout ||
            error == asio::error::connection_reset || error == asio::error::eof ||
            error == asio::error::operation_aborted || error == wire::error::partial_message) {
            co_return;
        }
        if (error == wire::error::body_limit) {
            co_await send(stream, Response::text(413, std::string(kBodyLimitRefusal)), false, false);
            co_await drain(stream);
        } else if (error == wire::error::header_limit) {
            co_await send(stream, Response::empty(431), false, false);
        } else {
            co_await send(stream, Response::text(400, "Bad request"), false, false);
        }
    }

    asio::awaitable<void> run_event_stream(std::shared_ptr<Stream> stream, Response response) {
        Counted counted(streams);
        auto events = std::move(response.event_stream);
        struct EndOnExit {
            std::shared_ptr<SseStream> events;
            ~EndOnExit() { events->end_from_server(); }
        } end_on_exit{events};

        // The body runs until the connection closes, so no length is sent.
        std::string head = status_line(response.status);
        for (const auto& [name, value] : response.headers.entries()) head += name + ": " + value + "\r\n";
        head += "connection: close\r\n\r\n";
        if (!co_await write_bytes(*stream, head, options.read_timeout)) co_return;

        auto executor = stream->get_executor();
        auto wake = std::make_shared<asio::steady_timer>(executor);
        auto is_gone = std::make_shared<bool>(false);
        events->on_ready(waker(executor, wake));
        asio::co_spawn(executor, watch_for_close(stream, is_gone, wake), asio::detached);

        auto last_write = std::chrono::steady_clock::now();
        while (!*is_gone) {
            auto pending = events->take();
            if (!pending.bytes.empty()) {
                if (!co_await write_bytes(*stream, pending.bytes, options.read_timeout)) break;
                last_write = std::chrono::steady_clock::now();
            }
            if (pending.is_closed || *is_gone) break;
            // A wake-up that came while writing found no wait to end: look again.
            if (!pending.bytes.empty()) continue;
            wake->expires_at(last_write + options.sse_keep_alive);
            auto [error] = co_await wake->async_wait(use_tuple);
            if (!error && !*is_gone) {
                if (!co_await write_bytes(*stream, kSseKeepAlive, options.read_timeout)) break;
                last_write = std::chrono::steady_clock::now();
            }
        }
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream->socket().close(ignored);
    }

    asio::awaitable<void> run_websocket(Stream stream, wire::request<wire::string_body> upgrade,
                                        std::shared_ptr<WebSocketHandler> handler) {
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
        auto calls = asio::make_strand(workers->get_executor());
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

    template <class Socket>
    static asio::awaitable<void> write_loop(std::shared_ptr<Socket> socket, std::shared_ptr<WebSocketSession> session,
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
    static void guarded(Call&& call) {
        try {
            call();
        } catch (const std::exception& failure) {
            log::error(kLogTarget, "WebSocket handler failed: {}", failure.what());
        } catch (...) {
            log::error(kLogTarget, "WebSocket handler failed");
        }
    }
};

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), std::move(options))) {}

Server::~Server() { stop(); }

Result<std::uint16_t> Server::bind(std::uint16_t port) {
    beast::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return std::unexpected(AppError::internal(fmt::format("Failed to bind 127.0.0.1:{}: {}", port, error.message())));
    }
    impl_->port = acceptor.local_endpoint().port();
    auto with_port = [&](std::string_view host) { return fmt::format("{}:{}", host, impl_->port); };
    impl_->own_hosts = {with_port("127.0.0.1"), with_port("localhost")};
    if (impl_->port == 80) impl_->own_hosts.insert(impl_->own_hosts.end(), {"127.0.0.1", "localhost"});
    impl_->trusted_origins = {"http://" + with_port("127.0.0.1"), "http://" + with_port("localhost")};
    for (const auto& origin : impl_->options.trusted_origins) impl_->trusted_origins.push_back(origin);
    return impl_->port;
}

Result<void> Server::start() {
    std::lock_guard lock(impl_->lifecycle);
    if (impl_->is_running) return {};
    if (!impl_->acceptor.is_open()) return std::unexpected(AppError::internal("The server is not bound"));
    TRY(impl_->router.validate());
    impl_->workers = std::make_unique<asio::thread_pool>(std::max(1, impl_->options.worker_threads));
    impl_->work.emplace(impl_->io.get_executor());
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    for (int i = 0; i < std::max(1, impl_->options.io_threads); ++i) {
        impl_->io_threads.emplace_back([io = &impl_->io] { io->run(); });
    }
    impl_->is_running = true;
    return {};
}

void Server::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->is_running) return;
    impl_->is_running = false;
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->work.reset();
    impl_->io.stop();
    for (auto& thread : impl_->io_threads) thread.join();
    impl_->io_threads.clear();
    impl_->workers->stop();
    impl_->workers->join();
}

std::uint16_t Server::port() const { return impl_->port; }
std::size_t Server::open_connections() const { return impl_->connections; }
std::size_t Server::open_streams() const { return impl_->streams; }

}  // namespace orvel_backend::http
