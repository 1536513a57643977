#include "desktop/fatal.hpp"

#include <gtest/gtest.h>

TEST(FatalDeathTest, WritesTheMessageAndExitsWith101) {
    EXPECT_EXIT(orvel_desktop::fatal("Could not determine home directory"), ::testing::ExitedWithCode(101),
                "^Could not determine home directory\n$");
}
