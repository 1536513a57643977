#include <gtest/gtest.h>

#include <initializer_list>

#include "desktop/context/desktop_context.hpp"

namespace {

using namespace orvel_desktop::context;

TEST(DesktopConfiguration, MainWindowAndIdentity) {
    const DesktopConfiguration configuration = make_configuration();
    EXPECT_EQ(configuration.product_name, "Morvex");
    EXPECT_EQ(configuration.version, "0.1.3");
    EXPECT_EQ(configuration.identifier, "com.morvex.orvel");
    ASSERT_EQ(configuration.windows.size(), 1u);
    const WindowSettings& window = configuration.main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Morvex");
    EXPECT_EQ(window.user_agent, "Morvex-Desktop WebKitGTK");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 900);
    EXPECT_EQ(window.min_height, 600);
    EXPECT_FALSE(window.max_width);
    EXPECT_FALSE(window.center);
    EXPECT_TRUE(window.resizable);
    EXPECT_FALSE(window.drag_drop_enabled);
    EXPECT_FALSE(window.incognito);
    EXPECT_EQ(configuration.build.development_url, "http://localhost:5185/");
    EXPECT_EQ(configuration.icon_files.size(), 5u);
}

TEST(DesktopConfiguration, PolicyAllowsNoInlineOrRemoteScript) {
    const std::string policy = content_security_policy(43210);
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:43210 ws://127.0.0.1:43210 morvex:;"), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    auto script_src = policy.substr(policy.find("script-src"));
    script_src = script_src.substr(0, script_src.find(';'));
    EXPECT_EQ(script_src.find("unsafe"), std::string::npos);
    EXPECT_EQ(script_src.find("http"), std::string::npos);
}

TEST(DesktopContext, SemanticVersions) {
    EXPECT_EQ(parse_semantic_version("0.1.3"), (SemanticVersion{0, 1, 3, "", ""}));
    EXPECT_EQ(parse_semantic_version("1.20.300-beta.1+build.5"), (SemanticVersion{1, 20, 300, "beta.1", "build.5"}));
    for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1..3"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

TEST(DesktopContext, BuiltOnALargeStackWithEveryMember) {
    auto context = build_context_on_large_stack(false);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->package.name, "Morvex");
    EXPECT_EQ(context->package.version, (SemanticVersion{0, 1, 3, "", ""}));
    EXPECT_EQ(context->package.package_name, "orvel-desktop");
    EXPECT_EQ(context->configuration.main_window().label, "main");
    EXPECT_TRUE(context->assets->lookup("/index.html"));
    EXPECT_EQ(context->commands.granted().size(), 104u);
    EXPECT_FALSE(context->commands.is_development());

    // Two builds in one process agree.
    DesktopContext again = make_context(false);
    EXPECT_EQ(again.configuration.main_window().user_agent, context->configuration.main_window().user_agent);
    std::vector<std::string> first, second;
    for (const auto& [key, grants] : context->commands.granted()) first.push_back(key);
    for (const auto& [key, grants] : again.commands.granted()) second.push_back(key);
    EXPECT_EQ(first, second);
    EXPECT_EQ(context_creation_failed_message(), "the generated WebKitGTK `Context` panicked during creation");
}

TEST(DesktopContext, DefaultWindowIconIsTheRoundedMark) {
    const WindowIcon icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &icon.rgba[(y * 32 + x) * 4]; };
    for (auto [x, y] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        EXPECT_LT(pixel(x, y)[3], 4) << x << "," << y;
    }
    const std::uint8_t* edge = pixel(16, 1);  // inside the square, away from the mark
    EXPECT_EQ(edge[0], 67);
    EXPECT_EQ(edge[1], 56);
    EXPECT_EQ(edge[2], 202);
    EXPECT_EQ(edge[3], 255);
    EXPECT_EQ(default_window_icon().rgba.data(), icon.rgba.data()) << "the pixels are not copied";
}

}  // namespace
