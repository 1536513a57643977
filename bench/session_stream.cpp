// Events per second through one session's live stream with ten subscribers
// reading on their own threads, as the stream endpoint's relays do. Reports
// the publishing rate and how many events the readers received or lost to
// lag (publishing never waits for them).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/session_streams.hpp"

namespace {

using namespace orvel_backend;
namespace streams = orvel_backend::agent::streams;

void PublishToSubscribers(benchmark::State& state) {
    const auto subscriber_count = static_cast<int>(state.range(0));
    const Uuid session = Uuid::new_v4();
    streams::StreamMap map;
    auto opened = streams::open_stream(map, session);

    std::atomic<std::uint64_t> received = 0;
    std::atomic<std::uint64_t> lost = 0;
    std::vector<std::thread> readers;
    for (int index = 0; index < subscriber_count; ++index) {
        readers.emplace_back([subscription = *streams::subscribe(map, session), &received, &lost]() mutable {
            for (;;) {
                auto delivery =
                    subscription.next_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
                if (delivery.status == BroadcastWait::Item)
                    received.fetch_add(1, std::memory_order_relaxed);
                else if (delivery.status == BroadcastWait::Lagged)
                    lost.fetch_add(delivery.missed, std::memory_order_relaxed);
                else if (delivery.status == BroadcastWait::Closed)
                    return;
            }
        });
    }

    std::uint32_t iteration = 0;
    for (auto _ : state) {
        streams::publish(map, session, agent::events::TextDelta{"a short piece of model text", ++iteration});
    }
    map.remove_if_current(session, opened.token);
    for (auto& reader : readers) reader.join();

    state.SetItemsProcessed(state.iterations());
    const auto delivered = static_cast<double>(received.load());
    const auto expected = static_cast<double>(state.iterations()) * subscriber_count;
    state.counters["delivered_share"] = expected > 0 ? delivered / expected : 0;
    state.counters["lost_to_lag"] = static_cast<double>(lost.load());
}

BENCHMARK(PublishToSubscribers)->Arg(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
