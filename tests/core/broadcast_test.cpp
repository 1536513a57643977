// The fan-out primitive: every subscriber sees every item published after it
// joined, a slow one loses its oldest items and is told how many, and nobody
// ever makes the publisher wait.

#include "core/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvel_backend {
namespace {

using namespace std::chrono_literals;

std::vector<int> drain(Broadcast<int>::Subscription& subscription) {
    std::vector<int> items;
    for (auto delivery = subscription.try_next(); delivery.status == BroadcastWait::Item;
         delivery = subscription.try_next())
        items.push_back(*delivery.value);
    return items;
}

TEST(Broadcast, EverySubscriberSeesWhatWasPublishedAfterItJoined) {
    Broadcast<int> broadcast(8);
    EXPECT_EQ(broadcast.publish(0), 0u) << "nobody listens yet";
    auto early = broadcast.subscribe();
    broadcast.publish(1);
    auto late = broadcast.subscribe();
    const std::vector<int> batch = {2, 3};
    EXPECT_EQ(broadcast.publish_all(batch), 2u);

    EXPECT_EQ(drain(early), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain(late), (std::vector<int>{2, 3}));
    EXPECT_EQ(late.try_next().status, BroadcastWait::Empty);

    late = {};
    EXPECT_EQ(broadcast.subscriber_count(), 1u) << "a dropped subscription leaves";
}

TEST(Broadcast, ASlowSubscriberLosesTheOldestItemsAndIsToldHowMany) {
    Broadcast<int> broadcast(3);
    auto slow = broadcast.subscribe();
    auto keeping_up = broadcast.subscribe();
    for (int item = 1; item <= 5; ++item) {
        broadcast.publish(item);
        ASSERT_EQ(*keeping_up.try_next().value, item);
    }

    auto lagged = slow.try_next();
    EXPECT_EQ(lagged.status, BroadcastWait::Lagged);
    EXPECT_EQ(lagged.missed, 2u);
    EXPECT_EQ(drain(slow), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(keeping_up.try_next().status, BroadcastWait::Empty) << "one subscriber's lag is its own";
}

TEST(Broadcast, ClosingLetsSubscribersDrainThenTellsThemItEnded) {
    Broadcast<int> broadcast(4);
    auto subscription = broadcast.subscribe();
    broadcast.publish(7);
    broadcast.close();
    EXPECT_EQ(broadcast.publish(8), 0u) << "nothing is published after close";
    EXPECT_EQ(*subscription.try_next().value, 7);
    EXPECT_EQ(subscription.try_next().status, BroadcastWait::Closed);
    EXPECT_EQ(subscription.next_for(10s).status, BroadcastWait::Closed) << "a closed broadcast never blocks";
}

TEST(Broadcast, AWaitingReaderWakesOnPublishAndTheReadyHookRunsOncePerPublication) {
    Broadcast<std::string> broadcast(4);
    std::atomic<int> wake_ups = 0;
    auto hooked = broadcast.subscribe([&] { ++wake_ups; });
    auto waiting = broadcast.subscribe();

    EXPECT_EQ(waiting.next_for(1ms).status, BroadcastWait::TimedOut);

    std::jthread publisher([&] {
        const std::vector<std::string> batch = {"a", "b"};
        broadcast.publish_all(batch);
    });
    auto delivery = waiting.next_for(10s);
    ASSERT_EQ(delivery.status, BroadcastWait::Item);
    EXPECT_EQ(*delivery.value, "a");
    publisher.join();
    EXPECT_EQ(wake_ups, 1) << "one batch, one wake-up";

    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    auto empty = broadcast.subscribe();
    EXPECT_EQ(empty.next_for(10s, stop.get_token()).status, BroadcastWait::Stopped);
}

}  // namespace
}  // namespace orvel_backend
