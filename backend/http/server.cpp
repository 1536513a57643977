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
#include <boost/beast/websocket/rfc6455.hpp>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/log_throttle.hpp"
#include "core/text.hpp"
#include "http/accept_backoff.hpp"
#include "http/server_streams.hpp"
#include "http/worker_pool.hpp"

namespace orvel_backend::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using detail::Counted;
using detail::is_safe_header;
using detail::kLogTarget;
using detail::status_line;
using detail::Stream;
using detail::write_bytes;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kBodyLimitRefusal = "Failed to buffer the request body: length limit exceeded";
constexpr std::string_view kNotUpgradeRefusal = "Connection header did not include 'upgrade'";
constexpr std::string_view kBusyRefusal = "The server is busy; try again shortly";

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

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The status line and headers of a plain answer, written by hand: one
// string, no per-field allocations of a message object. The length is the
// body's, except that the answer to HEAD may keep one the handler declared.
std::string response_head(const Response& response, bool is_head, bool keep_alive) {
    std::string head = status_line(response.status);
    head.reserve(head.size() + 128);
    std::optional<std::string_view> declared_length;
    for (const auto& [name, value] : response.headers.entries()) {
        if (text::eq_ignore_ascii_case(name, "content-length")) {
            declared_length = value;
            continue;
        }
        if (text::eq_ignore_ascii_case(name, "connection") || text::eq_ignore_ascii_case(name, "transfer-encoding"))
            continue;
        if (!is_safe_header(name, value)) continue;
        head.append(name).append(": ").append(value).append("\r\n");
    }
    if (is_head && response.body.empty() && declared_length && is_safe_header("content-length", *declared_length)) {
        head.append("content-length: ").append(*declared_length).append("\r\n");
    } else if (!has_no_body(response.status)) {
        head.append("content-length: ").append(std::to_string(response.body.size())).append("\r\n");
    }
    if (!keep_alive) head.append("connection: close\r\n");
    head.append("\r\n");
    return head;
}

// The coded answer for a request that found no free worker in time. It is
// given outside the router's layers, so it is logged here: once per
// interval, since an overload refuses many at once.
Response busy_response(log::Throttle& reports) {
    auto response = Response::from_error(AppError::service_unavailable(std::string(kBusyRefusal)));
    response.headers.set("retry-after", "1");
    reports.emit(log::Level::Warn, kLogTarget, "Request refused: no worker free in time",
                 {log::display_field("request_id", response.request_id)});
    return response;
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
    std::atomic<std::size_t> queued{0};  // handed to the workers, not yet started
    log::Throttle busy_reports;
    std::mutex lifecycle;
    bool is_running = false;

    // Destroyed in reverse: the worker pool's pending work refers to
    // connections, which need their io_context.
    //
    // One io_context per I/O thread, run by that thread alone: a connection
    // stays on one thread and needs no strand, and a worker handing an
    // answer back wakes that one thread through its reactor rather than
    // through a condition variable that every I/O thread waits on.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::atomic<std::size_t> next_context{0};
    tcp::acceptor acceptor;
    std::unique_ptr<WorkerPool> handlers;
    // WebSocket handler calls, serialised per connection by a strand.
    std::unique_ptr<asio::thread_pool> workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;

    static std::vector<std::unique_ptr<asio::io_context>> make_contexts(int count) {
        std::vector<std::unique_ptr<asio::io_context>> made;
        for (int i = 0; i < std::max(1, count); ++i) {
            made.push_back(std::make_unique<asio::io_context>(1));
            // A context opens its reactor's descriptors with its first I/O
            // object; open them now, so that a connection accepted when
            // descriptors run out cannot fail to make them.
            asio::steady_timer opens_the_reactor(*made.back());
        }
        return made;
    }

    Impl(Router router_in, ServerOptions options_in)
        : router(std::move(router_in)),
          options(std::move(options_in)),
          contexts(make_contexts(options.io_threads)),
          acceptor(*contexts.front()) {}

    // The I/O threads take new connections in turn.
    asio::io_context::executor_type next_executor() {
        return contexts[next_context.fetch_add(1, std::memory_order_relaxed) % contexts.size()]->get_executor();
    }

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
        AcceptBackoff backoff;
        asio::steady_timer pause(acceptor.get_executor());
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(next_executor(), use_tuple);
            if (error) {
                if (!acceptor.is_open() || error == asio::error::operation_aborted) co_return;
                auto step = backoff.on_failure(std::chrono::steady_clock::now());
                if (step.should_report) {
                    log::emit(log::Level::Error, kLogTarget, "Failed to accept a connection",
                              {log::field("error", error.message()),
                               log::field("failures", static_cast<long long>(step.failures)),
                               log::display_field("retry_in", fmt::format("{} ms", step.delay.count()))});
                }
                pause.expires_after(step.delay);
                co_await pause.async_wait(use_tuple);
                continue;
            }
            backoff.on_success();
            auto executor = socket.get_executor();
            asio::co_spawn(executor, connection(std::move(socket)), asio::detached);
        }
    }

    // Runs the router for a request on the worker pool and resumes the
    // connection on its own executor with the answer: one post each way, no
    // coroutine of its own. A request that waits past the deadline is
    // answered busy without running.
    template <class Token>
    auto on_worker(Request& request, Token&& token) {
        return asio::async_initiate<Token, void(Response)>(
            [this, &request](auto handler) {
                auto queued_at = std::chrono::steady_clock::now();
                handlers->post([this, &request, queued_at, handler = std::move(handler)]() mutable {
                    --queued;
                    bool is_late = std::chrono::steady_clock::now() - queued_at > options.queue_deadline;
                    Response response = is_late ? busy_response(busy_reports) : router.handle(request);
                    auto executor = asio::get_associated_executor(handler);
                    asio::post(executor, [handler = std::move(handler), response = std::move(response)]() mutable {
                        std::move(handler)(std::move(response));
                    });
                });
            },
            token);
    }

    asio::awaitable<Response> answer(Request& request) {
        const RouteOptions* route = router.match(request);
        if (route && route->is_inline) co_return router.handle(request);
        if (queued.fetch_add(1) >= options.queue_limit) {
            --queued;
            co_return busy_response(busy_reports);
        }
        co_return co_await on_worker(request, asio::use_awaitable);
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
        std::string head = response_head(response, is_head, keep_alive);
        bool has_body = !is_head && !has_no_body(response.status);
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                                  has_body ? asio::buffer(response.body) : asio::const_buffer()};
        stream.expires_after(options.read_timeout);
        auto [error, written] = co_await asio::async_write(stream, buffers, use_tuple);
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
            const RouteOptions* route = router.match(request);
            auto limit = route ? route->body_limit : kDefaultBodyLimit;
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

            Response response = co_await answer(request);

            if (response.websocket) {
                if (!is_upgrade) {
                    co_await send(*stream, Response::text(400, std::string(kNotUpgradeRefusal)), false, false);
                    co_return;
                }
                co_await detail::run_websocket(std::move(*stream), parser.release(), std::move(response.websocket),
                                               *workers);
                co_return;
            }
            if (response.event_stream) {
                co_await detail::run_event_stream(stream, std::move(response), options.read_timeout,
                                                  options.sse_keep_alive, streams);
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
        // The system's reason alone: the caller's message names the address.
        return std::unexpected(AppError::internal(error.message()));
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
    impl_->handlers = std::make_unique<WorkerPool>(impl_->options.worker_threads);
    impl_->workers = std::make_unique<asio::thread_pool>(std::max(1, impl_->options.worker_threads));
    for (auto& context : impl_->contexts) impl_->work.emplace_back(context->get_executor());
    asio::co_spawn(*impl_->contexts.front(), impl_->accept_loop(), asio::detached);
    for (auto& context : impl_->contexts) impl_->io_threads.emplace_back([io = context.get()] { io->run(); });
    impl_->is_running = true;
    return {};
}

void Server::stop() {
    std::lock_guard lock(impl_->lifecycle);
    if (!impl_->is_running) return;
    impl_->is_running = false;
    asio::post(*impl_->contexts.front(), [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->work.clear();
    for (auto& context : impl_->contexts) context->stop();
    for (auto& thread : impl_->io_threads) thread.join();
    impl_->io_threads.clear();
    impl_->handlers.reset();
    impl_->workers->stop();
    impl_->workers->join();
}

std::uint16_t Server::port() const { return impl_->port; }
std::size_t Server::open_connections() const { return impl_->connections; }
std::size_t Server::open_streams() const { return impl_->streams; }
std::size_t Server::queued_requests() const { return impl_->queued; }

}  // namespace orvel_backend::http
