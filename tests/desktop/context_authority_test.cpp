#include <gtest/gtest.h>

#include <initializer_list>

#include "desktop/context/command_authority.hpp"
#include "desktop/context/configuration.hpp"
#include "desktop/context/permission_catalogue.hpp"

namespace {

using namespace orvel_desktop::context;

TEST(CommandAuthority, DecidesByOriginWindowAndCommand) {
    const CommandAuthority release = CommandAuthority::make(false);
    const CommandAuthority development = CommandAuthority::make(true);
    struct Case {
        std::string_view command;
        std::string_view window;
        CallOrigin origin;
        bool allowed_in_release;
        bool allowed_in_development;
    };
    const auto local = CallOrigin::from_page_url("morvex://localhost/data");
    for (const auto& c : std::initializer_list<Case>{
             {"plugin:store|get", "main", local, true, true},
             {"plugin:store|save", "main", CallOrigin::local(), true, true},
             {"plugin:dialog|open", "main", local, true, true},
             {"plugin:shell|open", "main", local, true, true},
             {"plugin:window|title", "main", local, true, true},
             {"plugin:store|get", "other", local, false, false},
             {"plugin:store|get", "Main", local, false, false},
             {"plugin:store|get", "main ", local, false, false},
             {"plugin:store|get", "main", CallOrigin::remote("http://127.0.0.1:5173/"), false, true},
             {"plugin:store|get", "main", CallOrigin::remote("http://127.0.0.1:3013/x?y=1#z"), false, true},
             {"plugin:store|get", "main", CallOrigin::remote("http://127.0.0.1/"), false, true},
             {"plugin:store|get", "main", CallOrigin::remote("http://localhost:5185/"), false, true},
             {"plugin:store|get", "other", CallOrigin::remote("http://localhost:5185/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("https://127.0.0.1:3013/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("https://localhost/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("https://evil.example/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("http://127.0.0.1.evil.example/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("http://user@127.0.0.1:3013/"), false, false},
             {"plugin:store|get", "main", CallOrigin::remote("not a url"), false, false},
             {"plugin:store|get", "main", CallOrigin::from_page_url("morvex://localhost.evil.example/"), false, false},
             {"plugin:store|get", "main", CallOrigin::from_page_url("morvex://evil@localhost/"), false, false},
             // Only "allow-open" of the dialog facility is granted.
             {"plugin:dialog|message", "main", local, false, false},
             {"plugin:dialog|save", "main", local, false, false},
             {"plugin:shell|execute", "main", local, false, false},
             {"plugin:shell|spawn", "main", local, false, false},
             {"plugin:shell|kill", "main", local, false, false},
             {"plugin:shell|stdin_write", "main", local, false, false},
             {"plugin:Store|get", "main", local, false, false},
             {"plugin:store|get ", "main", local, false, false},
             {"plugin:webview|print", "main", local, false, false},
             {"log_frontend", "main", local, false, false},  // not a table key: the shell never asks
         }) {
        EXPECT_EQ(release.resolve(c.command, c.window, c.origin).has_value(), c.allowed_in_release)
            << c.command << " window " << c.window << " origin " << c.origin.url;
        EXPECT_EQ(development.resolve(c.command, c.window, c.origin).has_value(), c.allowed_in_development)
            << c.command << " window " << c.window << " origin " << c.origin.url;
    }
}

TEST(CommandAuthority, AdmittedCallsCarryTheGrantsThatMatched) {
    const CommandAuthority development = CommandAuthority::make(true);
    auto local = development.resolve("plugin:store|get", "main", CallOrigin::local());
    ASSERT_TRUE(local);
    ASSERT_EQ(local->size(), 1u);
    EXPECT_TRUE(local->front().origin.is_local);
    auto remote = development.resolve("plugin:store|get", "main", CallOrigin::remote("http://localhost:5185/"));
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->size(), 1u);
    EXPECT_EQ(remote->front().origin.pattern->source, "http://localhost:*");
}

TEST(CommandAuthority, GrantedTableHoldsTheResolvedCapability) {
    const CommandAuthority authority = CommandAuthority::make(false);
    const CommandTable& table = authority.granted();
    EXPECT_EQ(table.size(), 104u);
    EXPECT_EQ(table.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(table.rbegin()->first, "plugin:window|title");
    EXPECT_TRUE(table.contains("plugin:app|webkitgtk_version"));
    std::map<std::string, int> per_facility;
    for (const auto& [key, grants] : table) {
        auto facility = key.substr(7, key.find('|') - 7);
        ++per_facility[facility];
        ASSERT_EQ(grants.size(), 3u) << key;
        EXPECT_TRUE(grants[0].origin.is_local);
        EXPECT_EQ(grants[1].origin.pattern->source, "http://127.0.0.1:*");
        EXPECT_EQ(grants[2].origin.pattern->source, "http://localhost:*");
        for (const auto& grant : grants) {
            EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope);
        }
    }
    EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 7},  {"dialog", 1}, {"event", 4},     {"image", 5},
                                                         {"menu", 22}, {"path", 8},   {"resources", 1}, {"shell", 1},
                                                         {"store", 14}, {"tray", 11}, {"webview", 4},   {"window", 26}}));
    EXPECT_TRUE(authority.denied().empty());
    EXPECT_FALSE(authority.checks_application_commands());
}

TEST(CommandAuthority, MessagesAndCommandKinds) {
    EXPECT_EQ(not_allowed_message("plugin:store|get"), "Command plugin:store|get not allowed by ACL");
    EXPECT_EQ(not_found_message("plugin:menu|new"), "Command plugin:menu|new not found");
    EXPECT_TRUE(is_facility_command("plugin:store|get"));
    EXPECT_FALSE(is_facility_command("log_frontend"));
    EXPECT_FALSE(is_facility_command("plugin"));
}

TEST(CommandAuthority, AppOriginIsParsedNotPrefixed) {
    struct Case {
        std::string_view url;
        bool is_app;
    };
    for (const auto& c : std::initializer_list<Case>{{"morvex://localhost", true},
                                                      {"morvex://localhost/", true},
                                                      {"morvex://localhost/data?x=1#y", true},
                                                      {"MORVEX://localhost/", true},
                                                      {"morvex://localhost.evil.example/", false},
                                                      {"morvex://evil@localhost/", false},
                                                      {"morvex://localhost:8080/", false},
                                                      {"http://localhost/", false},
                                                      {"morvex:localhost", false},
                                                      {"", false}}) {
        EXPECT_EQ(is_app_origin_url(c.url), c.is_app) << c.url;
    }
}

TEST(CommandAuthority, GlobMatchesWholeLabels) {
    struct Case {
        std::string_view pattern, label;
        bool matches;
    };
    for (const auto& c : std::initializer_list<Case>{{"main", "main", true},
                                                      {"main", "Main", false},
                                                      {"main", "main2", false},
                                                      {"main", "", false},
                                                      {"main-*", "main-1", true},
                                                      {"*", "", true},
                                                      {"m?in", "main", true},
                                                      {"*-view", "a-b-view", true},
                                                      {"*-view", "a-b-vie", false}}) {
        EXPECT_EQ(glob_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

TEST(PermissionCatalogue, EntriesFollowTheNamingRule) {
    const PermissionCatalogue catalogue = make_permission_catalogue();
    std::vector<std::string> keys;
    for (const auto& [key, entry] : catalogue) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                              "shell", "store"}));
    auto count = [&](std::initializer_list<std::string_view> entries) {
        std::size_t total = 0;
        for (auto key : entries) total += catalogue.at(std::string(key)).permissions.size();
        return total;
    };
    EXPECT_EQ(count({"core", "core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                     "core:tray", "core:webview"}),
              166u);
    EXPECT_EQ(count({"core:window", "dialog", "shell", "store"}), 200u);

    const auto& window = catalogue.at("core:window").permissions;
    EXPECT_EQ(window.at("allow-set-title").allowed_commands, std::vector<std::string>{"set_title"});
    EXPECT_TRUE(window.at("deny-set-title").allowed_commands.empty());
    EXPECT_EQ(window.at("deny-set-title").denied_commands, std::vector<std::string>{"set_title"});
    const auto& dialog = catalogue.at("dialog").permissions;
    EXPECT_EQ(dialog.at("allow-ask").allowed_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.at("deny-confirm").denied_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(catalogue.at("store").permissions.begin()->first, "allow-clear");
    EXPECT_EQ(catalogue.at("store").permissions.rbegin()->first, "deny-values");
    EXPECT_TRUE(catalogue.at("core:webview").permissions.contains("allow-print"));

    EXPECT_EQ(resolve_permission(catalogue, "dialog:default"),
              (std::vector<std::string>{"plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open"}));
    EXPECT_EQ(resolve_permission(catalogue, "shell:default"), std::vector<std::string>{"plugin:shell|open"});
    EXPECT_EQ(resolve_permission(catalogue, "store:default").size(), 14u);
    EXPECT_TRUE(resolve_permission(catalogue, "store:allow-nothing").empty());
}

}  // namespace
