// How long a stop takes to end an outbound model call: the time from the
// stop request until the HTTP client returns, while a streamed answer is
// open and silent, and while a 429 back-off sleeps (goal for both: within
// 100 ms). Also the rate at which the server-sent-event reader cuts a body
// fed in small pieces. Prints the figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "llm_core/http_client.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fake = support::fake_provider;
namespace http = llm_core::http;

constexpr int kRounds = 20;

http::Request anthropic_request(const fake::FakeProviderServer& server) {
    http::Request request;
    request.url = server.base_url() + "/v1/messages";
    request.headers = {{"x-api-key", "bench-key", true}, {"anthropic-version", "2023-06-01"}};
    request.body =
        R"({"model":"m","max_tokens":16,"stream":true,"messages":[{"role":"user","content":"hi"}]})";
    return request;
}

struct Figures {
    double median_ms;
    double max_ms;
};

Figures summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

// Milliseconds from the stop request to the client's return, per round.
template <class StartAndWait>
Figures stop_latency(StartAndWait&& prepare_round) {
    std::vector<double> samples;
    http::HttpClient client;
    for (int round = 0; round < kRounds; ++round) {
        fake::FakeProviderServer server;
        prepare_round(server);
        std::stop_source stop;
        Clock::time_point stopped_at;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(150ms);
            stopped_at = Clock::now();
            stop.request_stop();
        });
        http::RetryPolicy retry;
        client.stream(
            anthropic_request(server), [](std::string_view) { return true; }, {}, stop.get_token(), &retry);
        auto returned_at = Clock::now();
        stopper.join();
        samples.push_back(std::chrono::duration<double, std::milli>(returned_at - stopped_at).count());
    }
    return summarise(samples);
}

double sse_megabytes_per_second() {
    std::string body;
    while (body.size() < (8u << 20))
        body +=
            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
            "{\"type\":\"text_delta\",\"text\":\"Grüße aus dem Stream →\"}}\n\n";
    llm_core::SseReader reader;
    std::vector<llm_core::SseEvent> events;
    auto started = Clock::now();
    for (std::size_t offset = 0; offset < body.size(); offset += 1500) {
        reader.feed(std::string_view(body).substr(offset, 1500), events);
        events.clear();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return static_cast<double>(body.size()) / (1 << 20) / seconds;
}

}  // namespace

int main() {
    auto open_stream = stop_latency([](fake::FakeProviderServer& server) {
        fake::Reply reply = fake::Reply::text("first");
        reply.pieces.push_back(fake::Piece::of_text("never", 60s));
        server.enqueue(reply);
    });
    auto back_off = stop_latency([](fake::FakeProviderServer& server) {
        server.enqueue(fake::Reply::failing(429, "", {{"retry-after", "30"}}));
    });
    std::printf("stop of an open, silent stream: median %.2f ms, max %.2f ms (goal: under 100 ms)\n",
                open_stream.median_ms, open_stream.max_ms);
    std::printf("stop during a 429 back-off:     median %.2f ms, max %.2f ms (goal: under 100 ms)\n",
                back_off.median_ms, back_off.max_ms);
    std::printf("server-sent-event reader, 1500-byte pieces: %.0f MB/s\n", sse_megabytes_per_second());
    return 0;
}
