// The channel list of a notification rule: known names only, at least one.

#include "entities/notification_channels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvel_backend;

TEST(NotificationChannels, AcceptOnlyKnownNamesExactly) {
    struct Case {
        std::vector<std::string> channels;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {{"gmail"}, ""},
        {{"telegram", "gmail", "gmail"}, ""},
        {{}, "Bad request: At least one channel is required"},
        {{"Gmail"}, "Bad request: Unknown channel: Gmail. Allowed: gmail, telegram"},
        {{"telegram", "sms", "pigeon"}, "Bad request: Unknown channel: sms. Allowed: gmail, telegram"},
        {{" gmail"}, "Bad request: Unknown channel:  gmail. Allowed: gmail, telegram"},
    };
    for (const auto& c : cases) {
        auto checked = services::notification_service::validate_channels(c.channels);
        EXPECT_EQ(checked ? std::string() : checked.error().fmt(), c.error)
            << testing::PrintToString(c.channels);
    }
}

}  // namespace
