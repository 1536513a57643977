#include "core/env.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace env = orvel_backend::env;
using support::ScopedEnv;

TEST(Env, ParsePortFollowsTheDigitsOnlyRule) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    for (auto [text, port] : std::initializer_list<Case>{{"6000", 6000},
                                                         {"+6000", 6000},
                                                         {"0", 0},
                                                         {"65535", 65535},
                                                         {"006000", 6000},
                                                         {"65536", std::nullopt},
                                                         {"99999999999999999999", std::nullopt},
                                                         {"-1", std::nullopt},
                                                         {" 6000", std::nullopt},
                                                         {"6000 ", std::nullopt},
                                                         {"", std::nullopt},
                                                         {"+", std::nullopt},
                                                         {"++6000", std::nullopt},
                                                         {"abc", std::nullopt},
                                                         {"60a0", std::nullopt}}) {
        EXPECT_EQ(env::parse_port(text), port) << "'" << text << "'";
    }
}

TEST(Env, PortFromFallsBackWhenAbsentOrInvalid) {
    {
        ScopedEnv port("MORVEX_TEST_PORT", nullptr);
        EXPECT_EQ(env::port_from("MORVEX_TEST_PORT", 5443), 5443);
    }
    {
        ScopedEnv port("MORVEX_TEST_PORT", "+6000");
        EXPECT_EQ(env::port_from("MORVEX_TEST_PORT", 5443), 6000);
    }
    {
        ScopedEnv port("MORVEX_TEST_PORT", "6000 ");
        EXPECT_EQ(env::port_from("MORVEX_TEST_PORT", 5443), 5443);
    }
}

TEST(Env, GetIgnoresValuesThatAreNotUtf8) {
    ScopedEnv variable("MORVEX_TEST_VALUE", "caf\xe9");
    EXPECT_TRUE(env::is_set("MORVEX_TEST_VALUE"));
    EXPECT_EQ(env::get("MORVEX_TEST_VALUE"), std::nullopt);

    env::set("MORVEX_TEST_VALUE", "café");
    EXPECT_EQ(env::get("MORVEX_TEST_VALUE"), "café");
    env::set("MORVEX_TEST_VALUE", "");
    EXPECT_EQ(env::get("MORVEX_TEST_VALUE"), "");
}

TEST(Env, HomeDirPrefersHomeAndFallsBackToTheAccount) {
    {
        ScopedEnv home("HOME", "/somewhere/else");
        EXPECT_EQ(env::home_dir(), std::filesystem::path("/somewhere/else"));
    }
    ScopedEnv home("HOME", "");
    auto account_home = env::home_dir();
    ASSERT_TRUE(account_home);  // the test account has a password entry
    EXPECT_FALSE(account_home->empty());
}
