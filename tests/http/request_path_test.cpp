// How the server hands requests over: inline routes on the I/O thread, the
// bounded worker queue with its deadline, the accept loop's back-off, and
// the bind failure's text.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <latch>
#include <thread>

#include "http/accept_backoff.hpp"
#include "http/server.hpp"
#include "http/worker_pool.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::http;
using namespace std::chrono_literals;

// A route that holds its worker until the test lets it go.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> is_open = opened.get_future().share();
    std::latch entered{1};

    Handler handler() {
        return [this](Request&) -> Result<Response> {
            entered.count_down();
            is_open.wait();
            return Response::text(200, "held");
        };
    }
};

Router gated_router(Gate& gate) {
    Router router;
    router.get("/held", gate.handler());
    router.get("/work", [](Request&) -> Result<Response> { return Response::text(200, "worked"); });
    router.get("/inline", [](Request&) -> Result<Response> { return Response::text(200, "inline"); },
               {.is_inline = true});
    return router;
}

void expect_busy(const support::HttpResponse& response, std::string_view context) {
    EXPECT_EQ(response.status, 503) << context << ": " << response.body;
    EXPECT_EQ(response.json()["error"]["code"], "SERVICE_UNAVAILABLE") << context;
    EXPECT_TRUE(response.json()["error"]["request_id"].is_string()) << context;
    EXPECT_EQ(response.header("retry-after"), "1") << context;
}

TEST(RequestHandOff, AnInlineRouteAnswersWhileEveryWorkerIsBusy) {
    Gate gate;
    support::TestServer server(gated_router(gate), ServerOptions{.worker_threads = 1});
    auto held = std::async(std::launch::async, [&] { return server.client().get("/held"); });
    gate.entered.wait();

    auto inline_answer = server.client().get("/inline");
    EXPECT_EQ(inline_answer.status, 200);
    EXPECT_EQ(inline_answer.body, "inline");

    gate.opened.set_value();
    EXPECT_EQ(held.get().body, "held");
    EXPECT_EQ(server.client().get("/work").body, "worked");
}

TEST(RequestHandOff, AFullQueueAnswersBusyAtOnceAndLosesNothingQueued) {
    Gate gate;
    support::TestServer server(gated_router(gate), ServerOptions{.worker_threads = 1, .queue_limit = 1});
    auto held = std::async(std::launch::async, [&] { return server.client().get("/held"); });
    gate.entered.wait();
    // The held request has left the queue; one more fits.
    auto queued = std::async(std::launch::async, [&] { return server.client().get("/work"); });
    for (int wait = 0; wait < 1000 && server.server().queued_requests() == 0; ++wait)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server.server().queued_requests(), 1u);

    expect_busy(server.client().get("/work"), "queue full");
    EXPECT_EQ(server.client().get("/inline").status, 200) << "inline routes do not queue";

    gate.opened.set_value();
    EXPECT_EQ(held.get().body, "held");
    EXPECT_EQ(queued.get().body, "worked") << "a queued request still runs";
}

TEST(RequestHandOff, ARequestThatWaitedPastTheDeadlineIsAnsweredBusyWithoutRunning) {
    Gate gate;
    std::atomic<int> ran{0};
    Router router = gated_router(gate);
    router.get("/count", [&](Request&) -> Result<Response> {
        ++ran;
        return Response::text(200, "counted");
    });
    support::TestServer server(std::move(router), ServerOptions{.worker_threads = 1, .queue_deadline = 50ms});
    auto held = std::async(std::launch::async, [&] { return server.client().get("/held"); });
    gate.entered.wait();
    auto late = std::async(std::launch::async, [&] { return server.client().get("/count"); });
    std::this_thread::sleep_for(200ms);
    gate.opened.set_value();

    expect_busy(late.get(), "past the deadline");
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(server.client().get("/count").body, "counted") << "a request that finds a worker in time runs";
}

TEST(WorkerPool, RunsEveryJobPostedFromManyThreadsAndStopsWithoutRunningTheRest) {
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 500;
    std::atomic<int> ran{0};
    {
        WorkerPool pool(3);
        std::vector<std::thread> posters;
        for (int i = 0; i < kPosters; ++i) {
            posters.emplace_back([&] {
                for (int job = 0; job < kJobsEach; ++job) pool.post([&] { ++ran; });
            });
        }
        for (auto& poster : posters) poster.join();
        for (int wait = 0; wait < 5000 && ran < kPosters * kJobsEach; ++wait)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(ran, kPosters * kJobsEach);
    }

    std::promise<void> release;
    std::latch started{1};
    std::atomic<int> after{0};
    std::jthread releaser;
    {
        WorkerPool pool(1);
        pool.post([&] {
            started.count_down();
            release.get_future().wait();
        });
        started.wait();
        for (int job = 0; job < 10; ++job) pool.post([&] { ++after; });
        // The pool stops while its only worker is busy; the worker is let go
        // once the stop has begun, and the jobs still queued are dropped.
        releaser = std::jthread([&] {
            std::this_thread::sleep_for(200ms);
            release.set_value();
        });
    }
    EXPECT_EQ(after, 0);
}

TEST(ServerBind, AFailureNamesItsCauseOnceAndLeavesTheAddressToTheCaller) {
    Router first_router;
    Server first(std::move(first_router));
    auto port = first.bind(0);
    ASSERT_TRUE(port);

    Router second_router;
    Server second(std::move(second_router));
    auto refused = second.bind(*port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Address already in use");
}

TEST(AcceptBackoff, DoublesFromFiveMillisecondsToOneSecondAndStartsOverAfterASuccess) {
    AcceptBackoff backoff;
    auto now = std::chrono::steady_clock::now();
    std::vector<long long> delays;
    for (int i = 0; i < 10; ++i) delays.push_back(backoff.on_failure(now).delay.count());
    EXPECT_EQ(delays, (std::vector<long long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
    backoff.on_success();
    EXPECT_EQ(backoff.on_failure(now).delay, 5ms);
}

TEST(AcceptBackoff, ReportsOncePerIntervalWithTheFailuresSinceTheLastReport) {
    AcceptBackoff backoff;
    auto start = std::chrono::steady_clock::now();
    struct Case {
        std::chrono::milliseconds at;
        bool should_report;
        std::size_t failures;
    };
    for (const auto& [at, should_report, failures] : std::initializer_list<Case>{
             {0ms, true, 1},
             {5ms, false, 0},
             {9'000ms, false, 0},
             {10'000ms, true, 3},
             {10'001ms, false, 0},
             {20'000ms, true, 2},
         }) {
        auto step = backoff.on_failure(start + at);
        EXPECT_EQ(step.should_report, should_report) << at.count() << " ms";
        EXPECT_EQ(step.failures, failures) << at.count() << " ms";
    }
}

// The lowest free descriptor number: the next one the process gets.
int lowest_free_descriptor() {
    int probe = ::dup(0);
    ::close(probe);
    return probe;
}

// With no descriptor left, every accept fails at once while the connection
// waits in the backlog; the loop must pause between attempts, report the
// failure rather than each attempt, and accept the connection once
// descriptors are free again.
TEST(AcceptBackoff, AListenerOutOfDescriptorsPausesReportsOnceAndRecovers) {
    Router router;
    router.get("/thing", [](Request&) -> Result<Response> { return Response::text(200, "ok"); });
    support::TestServer server(std::move(router));
    support::LogCapture log;

    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Room for exactly the client's socket, so that the server's accept
    // fails. Another thread of the test process may take the last slot
    // first, so the setup is tried again then.
    int client = -1;
    std::string setup_failure;
    for (int attempt = 0; attempt < 5 && client < 0; ++attempt) {
        rlimit tight = original;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor() + 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (client >= 0 && ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            client = -1;
        }
        if (client < 0) {
            setup_failure = std::strerror(errno);
            ::setrlimit(RLIMIT_NOFILE, &original);
        }
    }
    std::this_thread::sleep_for(300ms);
    ::setrlimit(RLIMIT_NOFILE, &original);
    ASSERT_GE(client, 0) << setup_failure;

    std::string request = "GET /thing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                          "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    timeval timeout{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char reply[256] = {};
    auto received = ::recv(client, reply, sizeof reply - 1, 0);
    ::close(client);
    EXPECT_GT(received, 0);
    EXPECT_TRUE(std::string_view(reply).starts_with("HTTP/1.1 200")) << reply;

    int reports = log.count(log::Level::Error, "Failed to accept a connection");
    EXPECT_EQ(reports, 1) << log.dump();
    for (const auto& event : log.events()) {
        if (event.message != "Failed to accept a connection") continue;
        for (const auto& field : event.fields) {
            if (field.name == "error") {
                EXPECT_EQ(field.value, "Too many open files");
            }
        }
    }
}

}  // namespace
