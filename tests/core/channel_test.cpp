#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvel_backend::Channel;
using orvel_backend::ChannelWait;
using Clock = std::chrono::steady_clock;

TEST(Channel, HandsOverItemsInOrderAndDrainsAfterClose) {
    Channel<std::string> channel;
    EXPECT_TRUE(channel.send("a"));
    EXPECT_TRUE(channel.send("b"));
    channel.close();
    EXPECT_FALSE(channel.send("c"));
    EXPECT_EQ(channel.receive(), "a");
    EXPECT_EQ(channel.receive(), "b");
    EXPECT_EQ(channel.receive(), std::nullopt);
    EXPECT_EQ(channel.receive_for(10ms).status, ChannelWait::Closed);
}

TEST(Channel, ABoundedChannelHoldsTheSenderBackUntilThereIsRoom) {
    Channel<int> channel(1);
    EXPECT_TRUE(channel.send(1));
    EXPECT_FALSE(channel.try_send(2));
    std::atomic<bool> is_sent = false;
    std::jthread sender([&] {
        channel.send(2);
        is_sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(is_sent) << "the sender did not wait for room";
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_EQ(channel.receive(), 2);
    sender.join();
    EXPECT_TRUE(is_sent);
}

// A receiver that goes away must release a producer blocked on a full queue,
// or the producer (and its connection) would live on.
TEST(Channel, AbandoningReleasesAWaitingSender) {
    Channel<int> channel(1);
    channel.send(1);
    std::atomic<int> outcome = -1;
    std::jthread sender([&] { outcome = channel.send(2) ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    channel.abandon();
    sender.join();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(channel.try_receive(), std::nullopt) << "queued items are dropped";
}

TEST(Channel, WaitsEndOnDeadlineOrStop) {
    Channel<int> channel;
    auto received = channel.receive_for(30ms);
    EXPECT_EQ(received.status, ChannelWait::TimedOut);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto started = Clock::now();
    EXPECT_EQ(channel.receive_for(10s, stop.get_token()).status, ChannelWait::Stopped);
    EXPECT_LT(Clock::now() - started, 5s);

    Channel<int> full(1);
    full.send(1);
    EXPECT_FALSE(full.send(2, stop.get_token())) << "a stopped sender must not wait for room";

    channel.send(7);
    auto item = channel.receive_for(10ms, stop.get_token());
    EXPECT_EQ(item.status, ChannelWait::Item) << "an item already there wins over a stop";
    EXPECT_EQ(item.value, 7);
}

TEST(SleepUnlessStopped, SleepsTheWholeTimeOrEndsAtTheStop) {
    EXPECT_TRUE(orvel_backend::sleep_unless_stopped(10ms, {}));
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto started = Clock::now();
    EXPECT_FALSE(orvel_backend::sleep_unless_stopped(30s, stop.get_token()));
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
