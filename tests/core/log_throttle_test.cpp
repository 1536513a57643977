#include "core/log_throttle.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using orvel_backend::log::Level;
using orvel_backend::log::Throttle;

// A clock the test moves by hand.
struct ManualClock {
    Throttle::Clock::time_point now{};
    std::function<Throttle::Clock::time_point()> reader() {
        return [this] { return now; };
    }
};

std::string field_value(const orvel_backend::log::Event& event, std::string_view name) {
    for (const auto& field : event.fields) {
        if (field.name == name) return field.value;
    }
    return "";
}

TEST(LogThrottle, RepeatsWithinTheIntervalAreHeldBackAndCountedOnTheNextLine) {
    support::LogCapture capture;
    ManualClock clock;
    Throttle throttle(10s, clock.reader());

    EXPECT_TRUE(throttle.emit(Level::Error, "db", "connection refused", {}, "GET /rows"));
    for (int request = 0; request < 50; ++request) {
        clock.now += 100ms;
        EXPECT_FALSE(throttle.emit(Level::Error, "db", "connection refused", {}, "GET /rows"));
    }
    ASSERT_EQ(capture.count(Level::Error, "connection refused"), 1) << capture.dump();
    EXPECT_EQ(field_value(capture.events()[0], "repeated"), "");

    // The interval counts from the line written, not from the last repeat.
    clock.now += 5s;
    EXPECT_TRUE(throttle.emit(Level::Error, "db", "connection refused", {}, "GET /rows"));
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u) << capture.dump();
    EXPECT_EQ(field_value(events[1], "repeated"), "50");

    // A run that was not repeated reports no count.
    clock.now += 10s;
    EXPECT_TRUE(throttle.emit(Level::Error, "db", "connection refused", {}, "GET /rows"));
    EXPECT_EQ(field_value(capture.events()[2], "repeated"), "");
}

TEST(LogThrottle, EventsThatDifferInAnyPartOfTheirIdentityAreSeparateRuns) {
    struct Case {
        Level level;
        const char* target;
        const char* message;
        const char* key;
    };
    support::LogCapture capture;
    ManualClock clock;
    Throttle throttle(10s, clock.reader());
    const Case first{Level::Error, "db", "failed", "503 GET /a"};
    ASSERT_TRUE(throttle.emit(first.level, first.target, first.message, {}, first.key));
    for (const auto& [level, target, message, key] :
         std::initializer_list<Case>{{Level::Warn, "db", "failed", "503 GET /a"},
                                     {Level::Error, "http", "failed", "503 GET /a"},
                                     {Level::Error, "db", "failed again", "503 GET /a"},
                                     {Level::Error, "db", "failed", "503 GET /b"},
                                     {Level::Error, "db", "failed", ""}}) {
        EXPECT_TRUE(throttle.emit(level, target, message, {}, key)) << target << " " << message << " " << key;
    }
    // Fields are not part of the identity: a differing latency is the same failure.
    EXPECT_FALSE(throttle.emit(first.level, first.target, first.message,
                               {orvel_backend::log::field("latency", "3 ms")}, first.key));
    EXPECT_EQ(capture.events().size(), 6u) << capture.dump();
}

TEST(LogThrottle, ManyDistinctFailuresDoNotEvictRunsStillInTheirInterval) {
    support::LogCapture capture;
    ManualClock clock;
    Throttle throttle(10s, clock.reader());
    ASSERT_TRUE(throttle.emit(Level::Error, "db", "the one that repeats"));
    clock.now += 11s;
    // Far more distinct failures than the table keeps; the old runs are forgotten.
    for (int path = 0; path < 2000; ++path) {
        ASSERT_TRUE(throttle.emit(Level::Error, "http", "failed", {}, std::to_string(path)));
    }
    ASSERT_TRUE(throttle.emit(Level::Error, "db", "the one that repeats"));
    EXPECT_FALSE(throttle.emit(Level::Error, "db", "the one that repeats"));
    // Still inside their interval: kept, so still held back.
    EXPECT_FALSE(throttle.emit(Level::Error, "http", "failed", {}, "1999"));
}

TEST(LogThrottle, NothingIsCountedWhileTheLevelIsFilteredOut) {
    ManualClock clock;
    Throttle throttle(10s, clock.reader());
    // No sink installed here: every level is off.
    auto previous = orvel_backend::log::replace_for_tests(nullptr);
    EXPECT_FALSE(throttle.emit(Level::Error, "db", "failed"));
    orvel_backend::log::replace_for_tests(previous);
    support::LogCapture capture;
    EXPECT_TRUE(throttle.emit(Level::Error, "db", "failed"));
    EXPECT_EQ(field_value(capture.events().at(0), "repeated"), "");
}

}  // namespace
