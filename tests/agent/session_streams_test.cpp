// A session's live stream: history first then live events with no gap and
// no duplicate, a slow subscriber that loses only its own oldest events, and
// removal that only ever takes the remover's own stream.

#include "agent/session_streams.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
namespace streams = orvel_backend::agent::streams;

AgentEvent numbered(int number) {
    return events::TextDelta{std::to_string(number), 1};
}

int number_of(const streams::SharedEvent& event) {
    return std::stoi(std::get<events::TextDelta>(*event).text);
}

// Everything the subscription holds right now: event numbers, with -N for a
// lag of N events.
std::vector<int> drain(streams::Subscription& subscription) {
    std::vector<int> seen;
    for (;;) {
        auto delivery = subscription.try_next();
        if (delivery.status == BroadcastWait::Item)
            seen.push_back(number_of(*delivery.value));
        else if (delivery.status == BroadcastWait::Lagged)
            seen.push_back(-static_cast<int>(delivery.missed));
        else
            return seen;
    }
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int number = first; number <= last; ++number) out.push_back(number);
    return out;
}

const Uuid kSession = *Uuid::parse("6a2f41a3-c54c-fce8-32d2-0324e1c32e22");

TEST(SessionStream, LateSubscriberGetsHistoryThenLiveEventsOnce) {
    streams::StreamMap map;
    streams::open_stream(map, kSession);
    for (int number = 1; number <= 10; ++number) streams::publish(map, kSession, numbered(number));

    auto late = streams::subscribe(map, kSession);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->history_size(), 10u);
    for (int number = 11; number <= 12; ++number) streams::publish(map, kSession, numbered(number));
    EXPECT_EQ(drain(*late), range(1, 12));

    // With nobody attached every event still lands in the history.
    auto later = streams::subscribe(map, kSession);
    EXPECT_EQ(drain(*later), range(1, 12));
}

TEST(SessionStream, SlowSubscriberLosesItsOldestEventsWithALagLineWhileOthersGetAll) {
    support::LogCapture log;
    streams::StreamMap map;
    streams::open_stream(map, kSession);
    auto fast = streams::subscribe(map, kSession);
    auto slow = streams::subscribe(map, kSession);

    std::vector<int> fast_seen;
    const int total = static_cast<int>(streams::kStreamCapacity) + 44;
    for (int number = 1; number <= total; ++number) {
        streams::publish(map, kSession, numbered(number));
        auto got = drain(*fast);
        fast_seen.insert(fast_seen.end(), got.begin(), got.end());
    }
    EXPECT_EQ(fast_seen, range(1, total));

    auto expected = range(45, total);
    expected.insert(expected.begin(), -44);
    EXPECT_EQ(drain(*slow), expected);
    EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::agent::streams", streams::lag_message(44)))
        << log.dump();
    EXPECT_EQ(
        streams::lag_message(44),
        "[agent-stream] subscriber lagged by 44 events; skipping (client can reattach via GET /stream for "
        "full replay)");
}

TEST(SessionStream, ReaderOnAnotherThreadSeesEveryEventInOrderOrCountsItAsMissed) {
    streams::StreamMap map;
    auto opened = streams::open_stream(map, kSession);
    auto subscription = streams::subscribe(map, kSession);
    const int total = 5000;

    std::vector<int> seen;
    std::size_t missed = 0;
    std::thread reader([&] {
        for (;;) {
            auto delivery =
                subscription->next_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
            if (delivery.status == BroadcastWait::Item)
                seen.push_back(number_of(*delivery.value));
            else if (delivery.status == BroadcastWait::Lagged)
                missed += delivery.missed;
            else if (delivery.status == BroadcastWait::Closed)
                return;
        }
    });
    for (int number = 1; number <= total; ++number) streams::publish(map, kSession, numbered(number));
    EXPECT_TRUE(map.remove_if_current(kSession, opened.token));
    reader.join();

    EXPECT_EQ(seen.size() + missed, static_cast<std::size_t>(total));
    EXPECT_TRUE(std::ranges::is_sorted(seen)) << "events out of order";
    EXPECT_TRUE(std::ranges::adjacent_find(seen) == seen.end()) << "an event came twice";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), total) << "the last event is never lost";
}

TEST(SessionStream, RemovalTakesOnlyTheStreamItsOwnTurnOpened) {
    streams::StreamMap map;
    auto earlier = streams::open_stream(map, kSession);
    auto earlier_reader = streams::subscribe(map, kSession);
    auto later = streams::open_stream(map, kSession);
    ASSERT_NE(earlier.token, later.token);

    // The earlier turn's readers end instead of waiting on a stream nobody feeds.
    EXPECT_EQ(earlier_reader->try_next().status, BroadcastWait::Closed);

    EXPECT_FALSE(map.remove_if_current(kSession, earlier.token));
    EXPECT_EQ(map.find(kSession), later.stream);
    streams::publish(map, kSession, numbered(1));
    EXPECT_EQ(later.stream->history_size(), 1u);

    EXPECT_TRUE(map.remove_if_current(kSession, later.token));
    EXPECT_FALSE(streams::subscribe(map, kSession));
    EXPECT_FALSE(map.remove_if_current(kSession, later.token));
}

TEST(SessionStream, NoStreamMeansEventsAreDroppedAndNothingToSubscribe) {
    streams::StreamMap map;
    streams::publish(map, kSession, events::ChecklistChanged{});
    EXPECT_FALSE(streams::subscribe(map, kSession));
    EXPECT_EQ(map.size(), 0u);
}

TEST(SessionStream, ReaderAttachedAtCloseReadsWhatItHoldsThenSeesClosed) {
    streams::StreamMap map;
    auto opened = streams::open_stream(map, kSession);
    auto reader = streams::subscribe(map, kSession);
    streams::publish(map, kSession, numbered(1));
    streams::publish(map, kSession, numbered(2));
    ASSERT_TRUE(map.remove_if_current(kSession, opened.token));
    EXPECT_EQ(drain(*reader), range(1, 2));
    EXPECT_EQ(reader->try_next().status, BroadcastWait::Closed);
}

}  // namespace
