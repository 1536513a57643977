#include "llm_core/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace llm_core;
using namespace std::chrono_literals;
using http::HttpClient;
using http::ReadLimits;
using http::TransferResult;
using Clock = std::chrono::steady_clock;
using Kind = TransferResult::Kind;

// One scripted answer: raw bytes written after the given pauses. The
// connection then closes, or with `hold_open` stays open and silent until the
// client goes away (or the server ends).
struct Step {
    std::chrono::milliseconds pause{0};
    std::string bytes;
};
struct Script {
    std::vector<Step> steps;
    bool hold_open = false;
};

std::string head(int status, std::string_view extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nconnection: close\r\n" + std::string(extra_headers) +
           "\r\n";
}

// A tiny HTTP/1.1 server on 127.0.0.1 that answers each connection with the
// next script, so a test controls every byte and every pause of an answer.
class ScriptedServer {
public:
    ScriptedServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard lock(mutex_);
            is_stopping_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
    }

    void enqueue(Script script) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    std::string url(std::string_view path = "/v1/stream") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Waits until the client has closed `count` held connections.
    bool wait_for_client_closes(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return client_closes_ >= count; });
    }

private:
    void accept_loop() {
        for (;;) {
            int socket = ::accept(listener_, nullptr, nullptr);
            if (socket < 0) return;
            std::lock_guard lock(mutex_);
            if (is_stopping_) {
                ::close(socket);
                return;
            }
            Script script = scripts_.empty() ? Script{{{0ms, head(500)}}} : std::move(scripts_.front());
            if (!scripts_.empty()) scripts_.pop_front();
            connections_.emplace_back([this, socket, script = std::move(script)] { serve(socket, script); });
        }
    }

    void serve(int socket, const Script& script) {
        std::string request = read_request(socket);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        for (const auto& step : script.steps) {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, step.pause, [&] { return is_stopping_; })) break;
            lock.unlock();
            ::send(socket, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        }
        if (script.hold_open) wait_for_client_close(socket);
        ::close(socket);
    }

    void wait_for_client_close(int socket) {
        pollfd watch{socket, POLLIN, 0};
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (is_stopping_) return;
            }
            if (::poll(&watch, 1, 20) > 0) {
                char byte;
                if (::recv(socket, &byte, 1, 0) <= 0) {
                    std::lock_guard lock(mutex_);
                    ++client_closes_;
                    changed_.notify_all();
                    return;
                }
            }
        }
    }

    static std::string read_request(int socket) {
        std::string data;
        char buffer[4096];
        std::size_t body_length = 0;
        std::size_t head_end = std::string::npos;
        while (head_end == std::string::npos || data.size() < head_end + 4 + body_length) {
            auto received = ::recv(socket, buffer, sizeof buffer, 0);
            if (received <= 0) break;
            data.append(buffer, static_cast<std::size_t>(received));
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                auto lower = data.substr(0, head_end);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto at = lower.find("content-length:"); at != std::string::npos)
                    body_length = std::stoul(lower.substr(at + 15));
            }
        }
        return data;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Script> scripts_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    int client_closes_ = 0;
    bool is_stopping_ = false;
};

http::Request post(std::string url, std::string body = R"({"q":1})") {
    http::Request request;
    request.url = std::move(url);
    request.headers = {{"x-api-key", "sk-test-secret", true}};
    request.body = std::move(body);
    return request;
}

struct Collected {
    std::vector<std::string> pieces;
    http::BodySink sink() {
        return [this](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        };
    }
    std::string joined() const {
        std::string out;
        for (const auto& piece : pieces) out += piece;
        return out;
    }
};

TEST(HttpClient, StreamsTheBodyAndSendsTheRequestAsGiven) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(200, "content-type: text/event-stream\r\n") + "data: one\n\n"},
                     {50ms, "data: two\n\n"}}});
    HttpClient client;
    Collected body;
    std::optional<http::ResponseHead> seen_head;
    auto result = client.stream(post(server.url()), body.sink(), {}, {}, nullptr,
                                [&](const http::ResponseHead& head) { seen_head = head; });
    ASSERT_EQ(result.kind, Kind::Completed) << result.error;
    EXPECT_EQ(result.head.status, 200);
    EXPECT_EQ(body.joined(), "data: one\n\ndata: two\n\n");
    ASSERT_TRUE(seen_head);
    EXPECT_EQ(seen_head->header("content-type"), "text/event-stream");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /v1/stream HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("x-api-key: sk-test-secret\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("content-type: application/json\r\n"), std::string::npos);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"q\":1}"));
}

TEST(HttpClient, OnlyStatusesFrom200To299AreSuccess) {
    struct Case {
        int status;
        Kind kind;
        LlmError error;  // the provider error of a failed status
    };
    for (const auto& [status, kind, error] :
         std::initializer_list<Case>{{200, Kind::Completed, {}},
                                     {299, Kind::Completed, {}},
                                     {300, Kind::FailedStatus, LlmError::api("claude", 300, "refused")},
                                     {404, Kind::FailedStatus, LlmError::api("claude", 404, "refused")},
                                     {429, Kind::FailedStatus, LlmError::rate_limited("claude", "refused")},
                                     {503, Kind::FailedStatus, LlmError::api("claude", 503, "refused")}}) {
        ScriptedServer server;
        server.enqueue({{{0ms, head(status) + "refused"}}});
        Collected body;
        auto result = HttpClient().stream(post(server.url()), body.sink(), {}, {});
        EXPECT_EQ(result.kind, kind) << status;
        EXPECT_EQ(result.head.status, status);
        if (kind == Kind::FailedStatus) {
            EXPECT_EQ(result.body, "refused") << status;
            EXPECT_TRUE(body.pieces.empty()) << "a refusal's body is no stream";
            EXPECT_EQ(http::to_llm_error(result, "claude"), error) << status;
        }
    }
}

TEST(HttpClient, RefusalWhoseBodyBreaksOffCarriesAnEmptyBody) {
    ScriptedServer server;
    server.enqueue({{{0ms, "HTTP/1.1 500 X\r\ncontent-length: 100\r\n\r\npartial"}}});
    Collected body;
    auto result = HttpClient().stream(post(server.url()), body.sink(), {}, {});
    EXPECT_EQ(result.kind, Kind::FailedStatus);
    EXPECT_EQ(http::to_llm_error(result, "openai").to_string(), "API error from openai: status 500 - ");
}

TEST(HttpClient, StallsEndTheTransferAsTimeouts) {
    struct Case {
        const char* name;
        Script script;
        Kind kind;
    };
    const ReadLimits limits{300ms, 300ms};
    for (auto& [name, script, kind] : std::vector<Case>{
             {"nothing at all", {{}, true}, Kind::FirstByteTimeout},
             {"a head but no body", {{{0ms, head(200)}}, true}, Kind::FirstByteTimeout},
             {"silence after a piece", {{{0ms, head(200) + "data: a\n\n"}}, true}, Kind::IdleTimeout},
         }) {
        ScriptedServer server;
        server.enqueue(script);
        Collected body;
        auto result = HttpClient().stream(post(server.url()), body.sink(), limits, {});
        EXPECT_EQ(result.kind, kind) << name;
        EXPECT_EQ(http::to_llm_error(result, "claude"), LlmError::timeout()) << name;
        EXPECT_TRUE(server.wait_for_client_closes(1, 5s)) << name << ": the connection stays open";
    }
}

// The limits are per piece: an answer may last longer than any of them as
// long as pieces keep coming.
TEST(HttpClient, SteadyPiecesOutlastTheIdleLimit) {
    ScriptedServer server;
    Script script{{{0ms, head(200)}}};
    for (int piece = 0; piece < 8; ++piece) script.steps.push_back({150ms, "data: x\n\n"});
    server.enqueue(script);
    Collected body;
    auto result = HttpClient().stream(post(server.url()), body.sink(), {600ms, 600ms}, {});
    EXPECT_EQ(result.kind, Kind::Completed);
    EXPECT_EQ(body.joined().size(), 8 * std::string("data: x\n\n").size());
}

TEST(HttpClient, FirstByteAndIdleLimitsApartWhenTheyDiffer) {
    ScriptedServer server;
    // A slow first piece (a cold model) within the first-byte limit, then a
    // gap longer than the idle limit.
    server.enqueue({{{0ms, head(200)}, {400ms, "data: first\n\n"}}, true});
    Collected body;
    auto result = HttpClient().stream(post(server.url()), body.sink(), {2000ms, 200ms}, {});
    EXPECT_EQ(result.kind, Kind::IdleTimeout);
    EXPECT_EQ(body.joined(), "data: first\n\n");
}

TEST(HttpClient, ConnectTimeoutCoversTheTlsHandshake) {
    // A server that accepts and never answers the TLS hello.
    ScriptedServer server;
    server.enqueue({{}, true});
    http::ClientSettings settings;
    settings.connect_timeout = 300ms;
    http::Request request = post("https://127.0.0.1:" + std::to_string(server.port()) + "/v1/stream");
    auto started = Clock::now();
    auto result = HttpClient(settings).stream(request, Collected{}.sink(), {10s, 10s}, {});
    EXPECT_EQ(result.kind, Kind::Transport) << result.error;
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_TRUE(http::to_llm_error(result, "claude").to_string().starts_with("HTTP error: "));
}

TEST(HttpClient, RetriesA429AfterItsRetryAfterThenSucceeds) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(429, "retry-after: 1\r\n") + "slow down"}}});
    server.enqueue({{{0ms, head(200) + "data: ok\n\n"}}});
    support::LogCapture logs;
    http::RetryPolicy policy{.log_target = "orvel_llm_core::claude",
                             .log_message = "Claude 429 rate limit; sleeping and retrying"};
    Collected body;
    auto started = Clock::now();
    auto result = HttpClient().stream(post(server.url()), body.sink(), {}, {}, &policy);
    EXPECT_EQ(result.kind, Kind::Completed);
    EXPECT_EQ(result.attempts, 2);
    EXPECT_GE(Clock::now() - started, 900ms) << "the retry-after was not honoured";
    EXPECT_EQ(body.joined(), "data: ok\n\n");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0], server.requests()[1]) << "the retry must resend the same request";

    auto events = logs.events();
    auto warning = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.message == "Claude 429 rate limit; sleeping and retrying";
    });
    ASSERT_NE(warning, events.end()) << logs.dump();
    EXPECT_EQ(warning->level, orvel_backend::log::Level::Warn);
    EXPECT_EQ(warning->target, "orvel_llm_core::claude");
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : warning->fields) fields.emplace_back(field.name, field.value);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"attempt", "1"}, {"max_retries", "3"}, {"retry_after_secs", "1"}}));
}

TEST(HttpClient, GivesUpAfterTheLastRetryAndNeverRetriesWithoutAPolicy) {
    ScriptedServer server;
    for (int answer = 0; answer < 3; ++answer)
        server.enqueue({{{0ms, head(429, "retry-after: 0\r\n") + "busy"}}});
    http::RetryPolicy policy;
    policy.max_retries = 1;
    auto retried = HttpClient().stream(post(server.url()), Collected{}.sink(), {}, {}, &policy);
    EXPECT_EQ(retried.kind, Kind::FailedStatus);
    EXPECT_EQ(retried.attempts, 2);
    EXPECT_EQ(http::to_llm_error(retried, "claude"), LlmError::rate_limited("claude", "busy"));

    auto single = HttpClient().stream(post(server.url()), Collected{}.sink(), {}, {});
    EXPECT_EQ(single.attempts, 1);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpClient, StopEndsARetryBackOffAtOnce) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(429, "retry-after: 30\r\n") + "busy"}}});
    http::RetryPolicy policy;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto started = Clock::now();
    auto result = HttpClient().stream(post(server.url()), Collected{}.sink(), {}, stop.get_token(), &policy);
    EXPECT_EQ(result.kind, Kind::Stopped);
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, StopEndsAnOpenStreamAndClosesItsConnection) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(200) + "data: a\n\n"}}, true});
    std::stop_source stop;
    std::jthread stopper;
    Clock::time_point stopped_at;
    auto sink = [&](std::string_view) {
        stopper = std::jthread([&] {
            std::this_thread::sleep_for(100ms);
            stopped_at = Clock::now();
            stop.request_stop();
        });
        return true;
    };
    auto result = HttpClient().stream(post(server.url()), sink, {}, stop.get_token());
    EXPECT_EQ(result.kind, Kind::Stopped);
    EXPECT_LT(Clock::now() - stopped_at, 1s);
    EXPECT_TRUE(server.wait_for_client_closes(1, 1s));
}

// The stream a provider hands out: dropping it mid-answer stops the transfer
// that feeds it and closes the connection.
TEST(HttpClient, DroppingTheStreamEndsItsTransfer) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(200) + "data: a\n\n"}}, true});
    HttpClient client;
    std::atomic<int> transfer_kind{-1};
    auto stream = std::make_unique<LlmStream<StreamEvent>>(LlmStream<StreamEvent>::spawn(
        8, [client, url = server.url(), &transfer_kind](StreamSender<StreamEvent>& sender) {
            SseReader reader;
            auto on_body = [&](std::string_view piece) {
                std::vector<SseEvent> events;
                reader.feed(piece, events);
                for (auto& event : events)
                    if (!sender.send(event::TextDelta{event.data})) return false;
                return true;
            };
            auto result = client.stream(post(url), on_body, {}, sender.stop_token());
            transfer_kind = static_cast<int>(result.kind);
        }));
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, StreamEvent(event::TextDelta{"a"}));

    auto started = Clock::now();
    stream.reset();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(transfer_kind, static_cast<int>(Kind::Stopped));
    EXPECT_TRUE(server.wait_for_client_closes(1, 1s));
}

TEST(HttpClient, NeverSendsAKeyOverPlainHttpToAnotherMachine) {
    struct Case {
        const char* url;
        bool is_key_in_header;
        bool is_key_in_url;
        bool is_refused;
    };
    for (auto [url, is_key_in_header, is_key_in_url, is_refused] :
         std::initializer_list<Case>{{"http://10.1.2.3:9/v1/messages", true, false, true},
                                     {"http://api.example.com/v1", true, false, true},
                                     {"http://api.example.com/v1?key=k", false, true, true},
                                     {"HTTP://LOCALHOST.example.com/v1", true, false, true},
                                     // Looks like a loopback address followed by a path to a lenient parser.
                                     {"http://127.0.0.1.evil.com/v1", true, false, true},
                                     {"ftp://127.0.0.1/v1", false, false, true},
                                     {"not a url", false, false, true}}) {
        http::Request request;
        request.url = url;
        if (is_key_in_header) request.headers = {{"authorization", "Bearer sk-secret", true}};
        request.is_url_secret = is_key_in_url;
        auto started = Clock::now();
        auto result = HttpClient().stream(request, Collected{}.sink(), {}, {});
        EXPECT_EQ(result.kind == Kind::Refused, is_refused) << url;
        EXPECT_LT(Clock::now() - started, 1s) << url << ": refused only after trying to connect";
    }
    http::Request broken_key = post("http://127.0.0.1:9/v1");
    broken_key.headers = {{"x-api-key", "sk-pasted\r\nx-injected: 1", true}};
    auto refused = HttpClient().stream(broken_key, Collected{}.sink(), {}, {});
    EXPECT_EQ(refused.kind, Kind::Refused);
    EXPECT_EQ(refused.error, "invalid value of the header x-api-key");

    http::Request request = post("http://api.example.com/v1");
    EXPECT_EQ(
        http::to_llm_error(HttpClient().stream(request, Collected{}.sink(), {}, {}), "openai").to_string(),
        "HTTP error: refusing to send an API key over plain http to a host that is not loopback");
}

// A key for a local model server travels in plain http; a proxy from the
// environment must not carry it off this machine.
TEST(HttpClient, LoopbackRequestsBypassAProxyFromTheEnvironment) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(200) + "data: a\n\n"}}});
    support::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    support::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
    auto result = HttpClient().stream(post(server.url()), Collected{}.sink(), {}, {});
    EXPECT_EQ(result.kind, Kind::Completed) << result.error;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, LoopbackHostsAreReadFromTheParsedUrl) {
    struct Case {
        const char* url;
        bool is_loopback;
    };
    for (auto [url, is_loopback] : std::initializer_list<Case>{{"http://127.0.0.1:11434/v1", true},
                                                               {"http://127.45.0.9/", true},
                                                               {"http://[::1]:8080/v1", true},
                                                               {"http://localhost:1234/v1", true},
                                                               {"http://LocalHost/v1", true},
                                                               {"http://localhost.evil.com/v1", false},
                                                               {"http://127.0.0.1.evil.com/", false},
                                                               {"http://127.0.0.1.evil.com:80/x", false},
                                                               {"http://evil.com/?127.0.0.1", false},
                                                               {"http://user@evil.com/localhost", false},
                                                               {"http://128.0.0.1/", false},
                                                               {"http://[::2]/", false},
                                                               {"http://0.0.0.0/", false}}) {
        EXPECT_EQ(http::is_loopback_url(url), is_loopback) << url;
    }
}

TEST(HttpClient, LogLinesCarryNeitherKeysNorQueries) {
    ScriptedServer server;
    server.enqueue({{{0ms, head(200) + "data: a\n\n"}}});
    support::LogCapture logs;
    http::Request request = post(server.url("/v1beta/models/m:stream?alt=sse&key=sk-query-secret"));
    request.is_url_secret = true;
    EXPECT_EQ(HttpClient().stream(request, Collected{}.sink(), {}, {}).kind, Kind::Completed);
    HttpClient().stream(post("http://user:sk-userinfo-secret@example.com/v1?key=sk-query-secret"),
                        Collected{}.sink(), {}, {});
    std::string all = logs.dump();
    EXPECT_NE(all.find("/v1beta/models/m:stream?[redacted]"), std::string::npos) << all;
    for (const char* secret : {"sk-query-secret", "sk-test-secret", "sk-userinfo-secret", "alt=sse"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
}

TEST(HttpClient, RedactsUserInfoQueryAndFragment) {
    struct Case {
        const char* url;
        const char* redacted;
    };
    for (auto [url, redacted] : std::initializer_list<Case>{
             {"https://api.anthropic.com/v1/messages", "https://api.anthropic.com/v1/messages"},
             {"https://host/v1?key=abc", "https://host/v1?[redacted]"},
             {"http://u:p@127.0.0.1:8080/v1#frag", "http://[redacted]@127.0.0.1:8080/v1#[redacted]"},
             {"::not a url", "[unparsable url]"}}) {
        EXPECT_EQ(http::redact_url(url), redacted) << url;
    }
}

TEST(RetryPolicy, WaitsForRetryAfterElseDoublesAndNeverPastTheLimit) {
    struct Header {
        const char* value;
        std::optional<std::uint64_t> seconds;
    };
    for (auto [value, seconds] :
         std::initializer_list<Header>{{"2", 2},
                                       {"+7", 7},
                                       {"0", 0},
                                       {"120", 120},
                                       {"18446744073709551615", 18446744073709551615ull},
                                       {"18446744073709551616", std::nullopt},
                                       {"1.5", std::nullopt},
                                       {"-1", std::nullopt},
                                       {" 2", std::nullopt},
                                       {"", std::nullopt},
                                       {"+", std::nullopt},
                                       {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}}) {
        EXPECT_EQ(http::parse_retry_after_seconds(value), seconds) << value;
    }
    http::RetryPolicy policy;
    struct Delay {
        int retry;
        std::optional<std::uint64_t> retry_after;
        std::chrono::seconds wait;
    };
    for (auto [retry, retry_after, wait] : std::initializer_list<Delay>{{1, std::nullopt, 5s},
                                                                        {2, std::nullopt, 10s},
                                                                        {3, std::nullopt, 20s},
                                                                        {1, 2, 2s},
                                                                        {1, 120, 60s},
                                                                        {9, std::nullopt, 60s}}) {
        EXPECT_EQ(http::retry_delay(policy, retry, retry_after), wait) << retry;
    }
}

TEST(StreamTimeouts, ClientReadTimeoutIsTheLongerOfTheTwo) {
    using std::chrono::seconds;
    EXPECT_EQ(http::StreamTimeouts{}.read_timeout(), seconds(600));
    EXPECT_EQ((http::StreamTimeouts{seconds(700), seconds(30)}.read_timeout()), seconds(700));
    EXPECT_EQ((http::StreamTimeouts{seconds(300), seconds(300)}.read_timeout()), seconds(300));
    EXPECT_EQ(HttpClient(http::StreamTimeouts{seconds(120), seconds(600)}).settings().read_timeout,
              seconds(600));
}

}  // namespace
