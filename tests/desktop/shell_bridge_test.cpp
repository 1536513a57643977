// The window shell's logic that needs no display: the bridge's wire format,
// the command routing with its checks, the store files, log_frontend's
// cleaning, and which addresses may leave the app.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/context/command_authority.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/external_address.hpp"
#include "desktop/shell/frontend_log.hpp"
#include "desktop/shell/navigation.hpp"
#include "desktop/shell/store.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace log = orvel_backend::log;
using nlohmann::json;
using orvel_backend::Result;
using namespace orvel_desktop::shell;
using orvel_desktop::context::CommandAuthority;

constexpr std::string_view kAppPage = "morvex://localhost/index.html";

TEST(FrontendLogText, CleansAndBoundsWhatThePageSends) {
    struct Case {
        std::string text;
        std::size_t max_bytes;
        std::string expected;
    };
    std::string long_text(5000, 'a');
    for (const auto& [text, max_bytes, expected] : std::initializer_list<Case>{
             {"page loaded", 4096, "page loaded"},
             {"", 4096, ""},
             // Line breaks of a stack trace stay apart as blanks, so one call is one line.
             {"boom\nat f (app.js:1:2)\r\n", 4096, "boom at f (app.js:1:2)  "},
             // Terminal escapes, NUL, DEL and C1 controls cannot reach a console.
             {"\x1b[31mred\x1b[0m", 4096, " [31mred [0m"},
             {std::string("a\0b", 3), 4096, "a b"},
             {"a\x7f"
              "b\xc2\x85"
              "c",
              4096, "a b c"},
             {"x\xe2\x80\xa8y\xe2\x80\xa9z", 4096, "x y z"},
             // Text that is not UTF-8 is replaced, never passed on.
             {"bad \xff\xfe end", 4096, "bad \xef\xbf\xbd\xef\xbf\xbd end"},
             {"overlong \xc0\xaf", 4096, "overlong \xef\xbf\xbd\xef\xbf\xbd"},
             {"caf\xc3\xa9 \xe2\x82\xac", 4096, "caf\xc3\xa9 \xe2\x82\xac"},
             // Cut at the cap, at a character boundary, marked with an ellipsis.
             {long_text, 4096, fmt::format("{}\xe2\x80\xa6", std::string(4093, 'a'))},
             {std::string(4096, 'a'), 4096, std::string(4096, 'a')},
             {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9\xe2\x80\xa6"},
             {"abcdef", 2, ""},
         }) {
        auto cleaned = sanitize_log_text(text, max_bytes);
        EXPECT_EQ(cleaned, expected) << "text: "
                                     << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        EXPECT_LE(cleaned.size(), max_bytes);
    }
}

TEST(FrontendLogCommand, LogsOneCleanLineOrRefusesBadArguments) {
    support::LogCapture capture;
    ASSERT_TRUE(run_log_frontend({{"level", "warn"}, {"message", "upload\nfailed"}, {"source", "editor"}}));
    ASSERT_TRUE(run_log_frontend({{"level", "Warn"}, {"message", "page loaded"}, {"source", nullptr}}));
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u) << capture.dump();
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "frontend");
    EXPECT_EQ(events[0].message, "upload failed");
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].value, "editor");
    EXPECT_EQ(events[1].level, log::Level::Info);
    EXPECT_EQ(events[1].fields[0].value, "frontend");

    for (const auto& args : std::initializer_list<json>{
             {{"message", "x"}},
             {{"level", "info"}},
             {{"level", 3}, {"message", "x"}},
             {{"level", "info"}, {"message", nullptr}},
             {{"level", "info"}, {"message", "x"}, {"source", 7}},
             json::array(),
         }) {
        auto refused = run_log_frontend(args);
        ASSERT_FALSE(refused) << args.dump();
        EXPECT_TRUE(refused.error().message().starts_with("invalid args `")) << refused.error().message();
        EXPECT_NE(refused.error().message().find("for command `log_frontend`"), std::string::npos);
    }
    EXPECT_EQ(capture.events().size(), 2u) << "a refused call logs nothing\n" << capture.dump();
}

TEST(OpenableAddress, OnlyWebAndMailAddressesLeaveTheApp) {
    struct Case {
        const char* address;
        bool is_openable;
    };
    for (auto [address, is_openable] : std::initializer_list<Case>{
             {"https://example.com", true},
             {"http://example.com/path?q=1#top", true},
             {"HTTPS://Example.com/", true},
             {"https://accounts.google.com/o/oauth2/auth?client_id=x&redirect_uri=http%3A%2F%2F127.0.0.1",
              true},
             {"mailto:someone@example.com", true},
             {"MAILTO:someone@example.com?subject=hi", true},
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"data:text/html,<script>1</script>", false},
             {"morvex://localhost/index.html", false},
             {"ftp://example.com/file", false},
             {"smb://server/share", false},
             {"/etc/passwd", false},
             {"example.com", false},
             {"//example.com/path", false},
             {"https://", false},
             {"http:///path", false},
             {"mailto:", false},
             {"https://exa mple.com", false},
             {" https://example.com", false},
             {"https://example.com\n", false},
             {"", false},
             {"not a url at all", false},
         }) {
        EXPECT_EQ(is_openable_address(address), is_openable) << "address: '" << address << "'";
    }
}

TEST(Navigation, TheMainViewStaysOnTheAppsOwnOrigin) {
    struct Case {
        const char* target;
        std::optional<std::string_view> start_url;
        bool is_user_gesture;
        NavigationVerdict verdict;
    };
    using enum NavigationVerdict;
    for (const auto& [target, start_url, is_user_gesture, verdict] : std::initializer_list<Case>{
             {"morvex://localhost/data", std::nullopt, false, Stay},
             {"morvex://localhost/", std::nullopt, true, Stay},
             {"morvex://localhost/docs?page=a#intro", std::nullopt, false, Stay},
             {"https://example.com/#section", std::nullopt, true, OpenOutside},
             {"blob:morvex://localhost/5f0c", std::nullopt, false, Stay},
             {"about:blank", std::nullopt, false, Stay},
             {"https://example.com/", std::nullopt, true, OpenOutside},
             {"mailto:a@example.com", std::nullopt, true, OpenOutside},
             // A page cannot send the user's browser anywhere by itself.
             {"https://example.com/", std::nullopt, false, Refuse},
             {"file:///etc/passwd", std::nullopt, true, Refuse},
             {"morvex://localhost.evil/", std::nullopt, true, Refuse},
             {"blob:https://evil.example/5f0c", std::nullopt, true, Refuse},
             {"http://127.0.0.1:3013/", std::nullopt, true, OpenOutside},
             // With a development server loaded, its origin is the app's own.
             {"http://localhost:5185/data", "http://localhost:5185/", false, Stay},
             {"http://localhost:5186/data", "http://localhost:5185/", false, Refuse},
             {"https://localhost:5185/data", "http://localhost:5185/", false, Refuse},
         }) {
        EXPECT_EQ(decide_navigation(target, start_url, is_user_gesture), verdict)
            << "target: " << target << " gesture: " << is_user_gesture;
    }
    EXPECT_TRUE(is_same_origin("http://example.com/a", "HTTP://EXAMPLE.com:80/b"));
    EXPECT_FALSE(is_same_origin("http://example.com/", "https://example.com/"));
}

TEST(BridgeWire, ParsesCallsAndSettlesThemWithSafeJson) {
    auto call = parse_bridge_message(R"({"id":7,"cmd":"plugin:store|get","args":{"rid":1,"key":"roots"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "plugin:store|get");
    EXPECT_EQ(call->args, (json{{"rid", 1}, {"key", "roots"}}));
    auto without_args = parse_bridge_message(R"({"id":1,"cmd":"log_frontend"})");
    ASSERT_TRUE(without_args);
    EXPECT_EQ(without_args->args, json::object());
    for (auto bad : {"", "null", "[]", R"({"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":-1,"cmd":"x"})",
                     R"({"id":1,"cmd":5})", "{not json"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << bad;
    }

    EXPECT_EQ(settle_script(3, json{{"a", 1}}), R"(window.__MORVEX_BRIDGE__.settle(3, true, {"a":1});)");
    // Text from the page comes back only as escaped JSON: no quote, line
    // separator or closing tag ends the expression.
    auto hostile = settle_script(4, std::unexpected(orvel_backend::error::AppError::bad_request(
                                        "\");alert(1);//\xe2\x80\xa8</script>\xff")));
    EXPECT_EQ(hostile,
              "window.__MORVEX_BRIDGE__.settle(4, false, \"\\\");alert(1);//\\u2028</script>\\ufffd\");");
    auto script = bridge_script(41234);
    EXPECT_NE(script.find("__MORVEX_BRIDGE__"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers.morvex"), std::string::npos);
    // A backend started on a port of the system's choosing is still found.
    EXPECT_NE(script.find(R"(backendOrigin: "http://127.0.0.1:41234")"), std::string::npos);
}

TEST(BridgeWire, ReadsTheFileDialogOptions) {
    auto folder = parse_dialog_options(
        {{"options", {{"directory", true}, {"multiple", false}, {"defaultPath", "/tmp"}}}});
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->directory);
    EXPECT_FALSE(folder->multiple);
    EXPECT_EQ(folder->default_path, "/tmp");
    auto defaults = parse_dialog_options(json::object());
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->directory);
    EXPECT_FALSE(defaults->default_path);
    EXPECT_FALSE(parse_dialog_options({{"options", {{"directory", "yes"}}}}));
    EXPECT_FALSE(parse_dialog_options({{"options", {{"defaultPath", 3}}}}));
    EXPECT_FALSE(parse_dialog_options({{"options", "folder"}}));
}

class StoreFilesTest : public ::testing::Test {
protected:
    support::TempDir root;
    fs::path folder = root.path() / "stores";

    static std::uint64_t load(StoreFiles& stores, std::string_view file) {
        auto rid = stores.run("plugin:store|load", {{"path", file}});
        EXPECT_TRUE(rid) << rid.error().message();
        return rid ? rid->get<std::uint64_t>() : 0;
    }
};

TEST_F(StoreFilesTest, ValuesSurviveARestartOnlyAfterSave) {
    {
        StoreFiles stores(folder);
        auto rid = load(stores, "fs-access.json");
        EXPECT_EQ(*stores.run("plugin:store|get", {{"rid", rid}, {"key", "roots"}}),
                  json::array({nullptr, false}));
        json roots = {"/home/user/projects", "/tmp/x"};
        ASSERT_TRUE(stores.run("plugin:store|set", {{"rid", rid}, {"key", "roots"}, {"value", roots}}));
        ASSERT_TRUE(
            stores.run("plugin:store|set", {{"rid", rid}, {"key", "writeRoots"}, {"value", json::array()}}));
        EXPECT_EQ(*stores.run("plugin:store|get", {{"rid", rid}, {"key", "roots"}}),
                  json::array({roots, true}));
        // A second module opening the same file sees the same values.
        EXPECT_EQ(load(stores, "fs-access.json"), rid);
        EXPECT_FALSE(fs::exists(folder / "fs-access.json"));
        ASSERT_TRUE(stores.run("plugin:store|save", {{"rid", rid}}));
        // Unsaved changes are lost with the process.
        ASSERT_TRUE(stores.run("plugin:store|set", {{"rid", rid}, {"key", "unsaved"}, {"value", true}}));
        auto other = load(stores, "current-conversation.json");
        EXPECT_NE(other, rid);
        ASSERT_TRUE(stores.run("plugin:store|set",
                               {{"rid", other}, {"key", "currentConversationId"}, {"value", nullptr}}));
        ASSERT_TRUE(stores.run("plugin:store|save", {{"rid", other}}));
    }
    StoreFiles restarted(folder);
    auto rid = load(restarted, "fs-access.json");
    EXPECT_EQ(*restarted.run("plugin:store|get", {{"rid", rid}, {"key", "roots"}}),
              json::array({json{"/home/user/projects", "/tmp/x"}, true}));
    EXPECT_EQ(*restarted.run("plugin:store|get", {{"rid", rid}, {"key", "unsaved"}}),
              json::array({nullptr, false}));
    auto conversation = load(restarted, "current-conversation.json");
    // A key stored as null exists.
    EXPECT_EQ(*restarted.run("plugin:store|get", {{"rid", conversation}, {"key", "currentConversationId"}}),
              json::array({nullptr, true}));
    EXPECT_EQ(fs::status(folder / "fs-access.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreFilesTest, RefusesNamesOutsideTheFolderAndBadHandles) {
    StoreFiles stores(folder);
    for (auto name :
         {"../escape.json", "/etc/passwd", "a/b.json", "..", ".", "", ".hidden.json", "a\\b.json"}) {
        auto refused = stores.run("plugin:store|load", {{"path", name}});
        EXPECT_FALSE(refused) << name;
    }
    EXPECT_FALSE(stores.run("plugin:store|load", json::object()));
    EXPECT_FALSE(stores.run("plugin:store|get", {{"rid", 99}, {"key", "roots"}}));
    auto rid = load(stores, "local-providers.json");
    EXPECT_FALSE(stores.run("plugin:store|get", {{"rid", rid}}));
    EXPECT_FALSE(stores.run("plugin:store|set", {{"rid", rid}, {"key", "k"}}));
    EXPECT_FALSE(stores.run("plugin:store|get", {{"rid", "1"}, {"key", "k"}}));
    auto unknown = stores.run("plugin:store|entries", {{"rid", rid}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Command plugin:store|entries not found");
}

TEST_F(StoreFilesTest, ACorruptFileFailsToLoad) {
    fs::create_directories(folder);
    std::ofstream(folder / "fs-access.json") << "{not json";
    StoreFiles stores(folder);
    EXPECT_FALSE(stores.run("plugin:store|load", {{"path", "fs-access.json"}}));
}

// The routing of calls with fakes for the desktop's own facilities.
class CommandBridgeTest : public ::testing::Test {
protected:
    support::TempDir root;
    CommandAuthority authority = CommandAuthority::make(false);
    StoreFiles stores{root.path() / "stores"};
    std::vector<std::string> opened;
    std::vector<FolderDialogOptions> dialogs;
    CommandBridge bridge{authority, stores,
                         Facilities{[this](const std::string& address) -> Result<void> {
                                        opened.push_back(address);
                                        return {};
                                    },
                                    [this](const FolderDialogOptions& options, Reply reply) {
                                        dialogs.push_back(options);
                                        reply(json("/home/user/picked"));
                                    }}};

    Result<json> call(std::string command, json args, std::string_view page = kAppPage,
                      std::string_view window = "main") {
        std::optional<Result<json>> answer;
        int replies = 0;
        bridge.invoke(BridgeCall{1, std::move(command), std::move(args)}, page, window,
                      [&](Result<json> outcome) {
                          ++replies;
                          answer = std::move(outcome);
                      });
        EXPECT_EQ(replies, 1);
        return answer.value_or(std::unexpected(orvel_backend::error::AppError::internal("no reply")));
    }
};

TEST_F(CommandBridgeTest, FacilityCommandsNeedTheAppsOwnPageAndWindow) {
    struct Case {
        std::string_view page;
        std::string_view window;
        bool is_admitted;
    };
    for (auto [page, window, is_admitted] : std::initializer_list<Case>{
             {kAppPage, "main", true},
             {"morvex://localhost/data?x=1", "main", true},
             {"morvex://localhost/docs#intro", "main", true},
             {kAppPage, "other", false},
             {kAppPage, "Main", false},
             // Local web servers are trusted only by a development build.
             {"http://127.0.0.1:5185/", "main", false},
             {"http://localhost:5185/", "main", false},
             {"https://evil.example/", "main", false},
             {"", "main", false},
         }) {
        auto loaded = call("plugin:store|load", {{"path", "fs-access.json"}}, page, window);
        if (is_admitted) {
            EXPECT_TRUE(loaded) << page << " " << window << ": " << loaded.error().message();
        } else {
            ASSERT_FALSE(loaded) << page << " " << window;
            EXPECT_EQ(loaded.error().message(), "Command plugin:store|load not allowed by ACL");
        }
    }
}

TEST_F(CommandBridgeTest, RoutesEachCommandOrAnswersNotFound) {
    support::LogCapture capture;
    // log_frontend is the application's own command: any page may log.
    EXPECT_EQ(call("log_frontend", {{"level", "info"}, {"message", "page loaded"}}, "https://evil.example/"),
              json(nullptr));
    EXPECT_TRUE(capture.contains(log::Level::Info, "frontend", "page loaded")) << capture.dump();

    EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}}}}),
              json("/home/user/picked"));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].directory);
    EXPECT_FALSE(call("plugin:dialog|open", {{"options", {{"directory", 1}}}}));
    EXPECT_EQ(dialogs.size(), 1u);

    EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com/a"}}), json(nullptr));
    for (auto refused : {"file:///etc/passwd", "javascript:alert(1)", "relative/path", "garbage here"}) {
        EXPECT_FALSE(call("plugin:shell|open", {{"path", refused}})) << refused;
    }
    EXPECT_FALSE(call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}}));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a"});

    struct Case {
        const char* command;
        const char* error;
    };
    for (auto [command, error] : std::initializer_list<Case>{
             // Granted but not offered by this shell.
             {"plugin:window|title", "Command plugin:window|title not found"},
             {"plugin:event|listen", "Command plugin:event|listen not found"},
             // Not granted at all.
             {"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
             {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
             {"plugin:Store|get", "Command plugin:Store|get not allowed by ACL"},
             {"other_command", "Command other_command not found"},
         }) {
        auto answer = call(command, json::object());
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error().message(), error);
    }
}

}  // namespace
