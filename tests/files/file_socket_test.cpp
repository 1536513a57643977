// GET /api/filesystem/ws over the real server: subscriptions inside the
// user's grants are confirmed and hear about writes made with plain file
// I/O; everything else is refused on the socket, which stays open; pages of
// foreign origins cannot open it at all.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "files/file_watcher.hpp"
#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::file_watcher::FileWatcher;

constexpr std::string_view kRoute = "/api/filesystem/ws";
constexpr std::string_view kNoRoots =
    "No filesystem roots are configured. Add one in Settings → LLM → File access.";

void write_file(const fs::path& path, std::string_view content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

json subscribe(const fs::path& path, json roots) {
    return {{"type", "subscribe"}, {"path", path.string()}, {"roots", std::move(roots)}};
}

class FileSocket : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        granted_ = base_ / "granted";
        fs::create_directories(granted_ / "docs");
        fs::create_directories(base_ / "outside");
        grant({granted_.string()});
        auto watcher = FileWatcher::create({.debounce = 200ms});
        ASSERT_TRUE(watcher) << watcher.error().fmt();
        watcher_ = *watcher;
        watcher_->start();
        state_->file_watcher = watcher_;
    }

    void grant(const std::vector<std::string>& roots) {
        query_value(main_pool(),
                    "INSERT INTO user_agent_defaults (user_id, default_fs_roots) "
                    "VALUES ($1::uuid, ARRAY(SELECT jsonb_array_elements_text($2::jsonb))) ON CONFLICT "
                    "(user_id) DO UPDATE SET default_fs_roots = EXCLUDED.default_fs_roots RETURNING 1",
                    kDefaultUser, json(roots).dump());
    }

    std::unique_ptr<support::WebSocketClient> open(support::HeaderList headers = {}) {
        auto socket = std::make_unique<support::WebSocketClient>(server_->port(), kRoute, std::move(headers));
        EXPECT_TRUE(socket->is_connected()) << socket->refusal().status << " " << socket->refusal().body;
        return socket;
    }

    // The next frame as JSON; null when none came in time.
    static json next(support::WebSocketClient& socket) {
        auto frame = socket.receive();
        if (!frame) return nullptr;
        return json::parse(*frame);
    }

    static json send_and_read(support::WebSocketClient& socket, const json& message) {
        EXPECT_TRUE(socket.send(message.dump()));
        return next(socket);
    }

    // Waits until the watcher's count for the location is `count`: a socket's
    // closing is handled after the client has already let go.
    bool references_reach(const fs::path& location, std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (watcher_->references(location) != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    support::TempDir folder_{"file-socket"};
    fs::path base_;
    fs::path granted_;
    std::shared_ptr<FileWatcher> watcher_;
};

TEST_F(FileSocket, ASubscriptionInsideTheGrantHearsOfWritesBelowIt) {
    fs::create_directory_symlink(granted_ / "docs", granted_ / "shortcut");
    start();
    auto socket = open();
    // Through a link inside the grant: the answer is the canonical location.
    auto answer = send_and_read(*socket, subscribe(granted_ / "shortcut", {granted_.string()}));
    EXPECT_EQ(answer, json({{"type", "subscribed"}, {"path", (granted_ / "docs").string()}}));

    write_file(granted_ / "docs" / "note.md", "written from outside the program");
    EXPECT_EQ(next(*socket),
              json({{"type", "change"}, {"path", (granted_ / "docs").string()}, {"kind", "modify"}}))
        << "a change names the subscribed location it falls under";

    // No roots named: all of the user's grants.
    auto file = granted_ / "top.md";
    write_file(file);
    EXPECT_EQ(send_and_read(*socket, {{"type", "subscribe"}, {"path", file.string()}}),
              json({{"type", "subscribed"}, {"path", file.string()}}));
    write_file(file, "again");
    EXPECT_EQ(next(*socket), json({{"type", "change"}, {"path", file.string()}, {"kind", "modify"}}));
}

TEST_F(FileSocket, RefusedFramesAnswerAnErrorAndKeepTheSocketOpen) {
    fs::create_symlink(base_ / "outside", granted_ / "escape");
    start();
    auto socket = open();
    auto outside = base_ / "outside";
    auto missing = granted_ / "missing";
    struct Case {
        const char* label;
        std::string frame;
        std::string message;  // the whole message, or a part after "Bad message: " when `is_part`
        bool is_part = false;
    };
    const std::vector<Case> cases = {
        {"a root outside the grants", subscribe(outside, {outside.string()}).dump(),
         "Root outside the folders granted in Settings: " + outside.string()},
        {"a path outside the roots", subscribe(outside, {granted_.string()}).dump(),
         "Path outside allowed roots: " + outside.string()},
        {"a link out of the grant", subscribe(granted_ / "escape", {granted_.string()}).dump(),
         "Path outside allowed roots: " + outside.string()},
        {"the request narrows the grant", subscribe(granted_, {(granted_ / "docs").string()}).dump(),
         "Path outside allowed roots: " + granted_.string()},
        {"a missing location", subscribe(missing, {granted_.string()}).dump(),
         "Cannot access " + missing.string() + ": No such file or directory"},
        {"a parent-folder part", subscribe(granted_ / ".." / "outside", {granted_.string()}).dump(),
         "Path may not contain '..': " + (granted_ / ".." / "outside").string()},
        {"not JSON", "hello", "line 1", true},
        {"no type", "{}", "missing field `type`", true},
        {"an unknown type", R"({"type":"watch","path":"/"})", "unknown variant `watch`", true},
        {"no path", R"({"type":"subscribe","roots":[]})", "missing field `path`", true},
        {"a path that is no text", R"({"type":"unsubscribe","path":7})", "path", true},
        {"trailing text", R"({"type":"unsubscribe","path":"/"} x)", "line 1", true},
    };
    for (const auto& [label, frame, message, is_part] : cases) {
        ASSERT_TRUE(socket->send(frame)) << label;
        auto answer = next(*socket);
        ASSERT_EQ(answer["type"], "error") << label << ": " << answer;
        auto text = answer["message"].get<std::string>();
        if (is_part) {
            EXPECT_TRUE(text.starts_with("Bad message: ") && text.find(message) != std::string::npos)
                << label << ": " << text;
        } else {
            EXPECT_EQ(text, message) << label;
        }
    }

    // Still open, and nothing was left watched by the refusals.
    EXPECT_EQ(send_and_read(*socket, subscribe(granted_, {granted_.string()}))["type"], "subscribed");
    EXPECT_EQ(watcher_->watched_folders(), 2u) << "granted and docs; never the link's target";

    grant({});
    EXPECT_EQ(send_and_read(*socket, subscribe(granted_ / "docs", {granted_.string()})),
              json({{"type", "error"}, {"message", kNoRoots}}))
        << "without a stored grant nothing is watched, whatever the frame names";
}

TEST_F(FileSocket, SocketsShareAWatchUntilTheLastLetsGo) {
    start();
    auto docs = granted_ / "docs";
    auto first = open();
    auto second = open();
    for (auto* socket : {first.get(), second.get()})
        ASSERT_EQ(send_and_read(*socket, subscribe(docs, {granted_.string()}))["type"], "subscribed");
    EXPECT_EQ(watcher_->references(docs), 2u);

    // A repeated subscription gets no answer and no second reference: the
    // next frame answers the next request.
    auto other = granted_ / "other.md";
    write_file(other);
    ASSERT_TRUE(first->send(subscribe(docs, {granted_.string()}).dump()));
    EXPECT_EQ(send_and_read(*first, subscribe(other, {granted_.string()})),
              json({{"type", "subscribed"}, {"path", other.string()}}));
    EXPECT_EQ(watcher_->references(docs), 2u);

    first->close();
    ASSERT_TRUE(references_reach(docs, 1)) << "closing releases what the socket held";
    EXPECT_TRUE(references_reach(other, 0));
    write_file(docs / "still.md");
    EXPECT_EQ(next(*second), json({{"type", "change"}, {"path", docs.string()}, {"kind", "modify"}}));

    // Released by the text the server confirmed, even once it is gone.
    fs::remove_all(docs);
    ASSERT_EQ(next(*second)["kind"], "modify");
    ASSERT_TRUE(second->send(json({{"type", "unsubscribe"}, {"path", docs.string()}}).dump()));
    ASSERT_TRUE(references_reach(docs, 0));
    EXPECT_EQ(watcher_->watched_folders(), 0u);
}

TEST_F(FileSocket, TheUpgradeIsRefusedToForeignPagesAndWithoutAWatcher) {
    start();
    support::WebSocketClient foreign(server_->port(), kRoute, {{"Origin", "http://evil.example"}});
    EXPECT_FALSE(foreign.is_connected());
    EXPECT_EQ(foreign.refusal().status, 403);

    auto own_origin = "http://127.0.0.1:" + std::to_string(server_->port());
    support::WebSocketClient own(server_->port(), kRoute, {{"Origin", own_origin}});
    EXPECT_TRUE(own.is_connected()) << own.refusal().status << " " << own.refusal().body;

    server_.reset();
    state_->file_watcher = nullptr;
    start();
    support::WebSocketClient without(server_->port(), kRoute);
    EXPECT_FALSE(without.is_connected());
    EXPECT_EQ(without.refusal().status, 500);
}

}  // namespace
}  // namespace app_test
