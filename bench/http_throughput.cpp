// Requests per second for a small JSON GET, measured with wrk at 64
// connections: through our router and server, and through a minimal Beast
// server written below for comparison. Prints figures; asserts nothing.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http/layers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace orvel_backend;

constexpr int kIoThreads = 4;
constexpr const char* kBody = R"({"status":"ok","items":[1,2,3]})";

asio::awaitable<void> plain_session(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
        wire::request<wire::string_body> request;
        auto [read_error, read] = co_await wire::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
        wire::response<wire::string_body> response{wire::status::ok, request.version()};
        response.set(wire::field::content_type, "application/json");
        response.body() = kBody;
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [write_error, written] = co_await wire::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !request.keep_alive()) co_return;
    }
}

asio::awaitable<void> plain_accept(tcp::acceptor& acceptor, asio::io_context& io) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, plain_session(std::move(socket)), asio::detached);
    }
}

// Runs wrk for a few seconds and returns its "Requests/sec" figure.
std::string measure(std::uint16_t port) {
    std::string command =
        "wrk -t4 -c64 -d5s http://127.0.0.1:" + std::to_string(port) + "/api/status 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "wrk could not start";
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    ::pclose(pipe);
    auto at = output.find("Requests/sec:");
    if (at == std::string::npos) return "no figure (" + output + ")";
    auto end = output.find('\n', at);
    return output.substr(at + 13, end - at - 13);
}

}  // namespace

int main() {
    http::Router router;
    // The same prepared body as the minimal server, so that the figures
    // differ only by what the server, router and layers cost.
    router.get("/api/status", [](http::Request&) -> Result<http::Response> {
        return http::Response::bytes(200, "application/json", kBody);
    });
    router.layer(http::trace_layer());
    router.layer(http::cors_layer(http::CorsPolicy::built_in()));
    http::Server ours(std::move(router), http::ServerOptions{.io_threads = kIoThreads});
    auto port = ours.bind(0);
    if (!port || !ours.start()) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }
    std::printf("morvex router (%d I/O threads, 8 workers): %s requests/s\n", kIoThreads, measure(*port).c_str());
    ours.stop();

    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    asio::co_spawn(io, plain_accept(acceptor, io), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([&io] { io.run(); });
    std::printf("minimal Beast server (%d I/O threads): %s requests/s\n", kIoThreads,
                measure(acceptor.local_endpoint().port()).c_str());
    io.stop();
    for (auto& thread : threads) thread.join();
    return 0;
}
