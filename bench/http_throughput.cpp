// Requests per second for a small JSON GET, measured with wrk at 64
// connections: through a minimal Beast server written below, and through our
// router and server, once for a route that runs on the I/O thread and once
// for one handed to the worker pool. The three take turns over several
// rounds and each keeps its median, so that a change in the machine's load
// during the run touches all three alike. Prints the figures side by side
// with their share of the minimal server's; asserts nothing.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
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
constexpr int kWorkerThreads = 8;
constexpr int kRounds = 5;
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

// Runs wrk for a few seconds and returns its "Requests/sec" figure, 0 when
// it gave none (the reason goes to stderr).
double measure(std::uint16_t port, std::string_view path) {
    std::string command =
        "wrk -t4 -c64 -d3s http://127.0.0.1:" + std::to_string(port) + std::string(path) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::fprintf(stderr, "wrk could not start\n");
        return 0;
    }
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    ::pclose(pipe);
    auto at = output.find("Requests/sec:");
    if (at == std::string::npos) {
        std::fprintf(stderr, "no figure from wrk:\n%s\n", output.c_str());
        return 0;
    }
    return std::strtod(output.c_str() + at + 13, nullptr);
}

double median(std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

void report(const char* name, double figure, double reference) {
    double share = reference > 0 ? 100.0 * figure / reference : 0;
    std::printf("  %-44s %10.0f requests/s  %5.1f%%\n", name, figure, share);
}

}  // namespace

int main() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    asio::co_spawn(io, plain_accept(acceptor, io), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < kIoThreads; ++i) threads.emplace_back([&io] { io.run(); });

    // The same prepared body as the minimal server, so that the figures
    // differ only by what the server, router and layers cost.
    auto status = [](http::Request&) -> Result<http::Response> {
        return http::Response::bytes(200, "application/json", kBody);
    };
    http::Router router;
    router.get("/api/status", status, {.is_inline = true});
    router.get("/api/status-on-worker", status);
    router.layer(http::trace_layer());
    router.layer(http::cors_layer(http::CorsPolicy::built_in()));
    http::ServerOptions options{.io_threads = kIoThreads, .worker_threads = kWorkerThreads};
    http::Server ours(std::move(router), options);
    auto port = ours.bind(0);
    if (!port || !ours.start()) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }
    std::vector<double> minimal_rounds, inline_rounds, worker_rounds;
    for (int round = 0; round < kRounds; ++round) {
        minimal_rounds.push_back(measure(acceptor.local_endpoint().port(), "/api/status"));
        inline_rounds.push_back(measure(*port, "/api/status"));
        worker_rounds.push_back(measure(*port, "/api/status-on-worker"));
    }
    ours.stop();
    io.stop();
    for (auto& thread : threads) thread.join();
    double minimal = median(minimal_rounds);
    double on_io_thread = median(inline_rounds);
    double on_worker = median(worker_rounds);

    std::printf("small JSON GET, wrk -t4 -c64, %d I/O threads, %d workers, median of %d rounds:\n", kIoThreads,
                kWorkerThreads, kRounds);
    report("minimal Beast server", minimal, minimal);
    report("morvex, route inline on the I/O thread", on_io_thread, minimal);
    report("morvex, route on the worker pool", on_worker, minimal);
    return 0;
}
