#include "desktop/web_backend_flag.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

using orvel_desktop::is_web_backend_flag;
using orvel_desktop::web_backend_mode;
using support::ScopedEnv;

TEST(WebBackendFlag, AcceptsOnlyOneAndTrue) {
    struct Case {
        const char* value;
        bool on;
    };
    for (auto [value, on] : std::initializer_list<Case>{{"1", true},
                                                        {"true", true},
                                                        {"TRUE", true},
                                                        {"True", true},
                                                        {"tRuE", true},
                                                        {"yes", false},
                                                        {"0", false},
                                                        {"", false},
                                                        {" 1", false},
                                                        {"true ", false},
                                                        {"01", false},
                                                        {"truee", false},
                                                        {"on", false}}) {
        EXPECT_EQ(is_web_backend_flag(value), on) << "value: '" << value << "'";
    }
}

TEST(WebBackendFlag, ReadsTheVariable) {
    {
        ScopedEnv flag("ORVEL_USE_WEB_BACKEND", nullptr);
        EXPECT_FALSE(web_backend_mode());
    }
    {
        ScopedEnv flag("ORVEL_USE_WEB_BACKEND", "True");
        EXPECT_TRUE(web_backend_mode());
    }
    {
        ScopedEnv flag("ORVEL_USE_WEB_BACKEND", "1\xff");
        EXPECT_FALSE(web_backend_mode());
    }
}
