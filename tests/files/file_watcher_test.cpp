// The file watcher on its own, on real folders: changes made with plain file
// I/O are reported once per burst, folders made later are followed, shared
// locations are counted, and lost notifications become one rescan.

#include "files/file_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace orvel_backend::services::file_watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(const fs::path& path, std::string_view content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

// Reads one subscription until an awaited event comes, keeping what it saw.
class EventLog {
public:
    explicit EventLog(FileWatcher& watcher) : subscription_(watcher.subscribe()) {}

    // True once an event with this path and kind arrived within the time.
    bool wait_for(const std::string& path, std::string_view kind = kModify,
                  std::chrono::seconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto delivery = subscription_.next_until(deadline);
            if (delivery.status != BroadcastWait::Item) return false;
            seen_.push_back(*delivery.value);
            if (delivery.value->path == path && delivery.value->kind == kind) return true;
        }
    }

    std::size_t count(const std::string& path) const {
        return std::ranges::count_if(seen_, [&](const FileEvent& event) { return event.path == path; });
    }

    std::string dump() const {
        std::string text;
        for (const auto& event : seen_) text += event.kind + " " + event.path + "\n";
        return text;
    }

private:
    EventBroadcast::Subscription subscription_;
    std::vector<FileEvent> seen_;
};

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { base_ = fs::canonical(folder_.path()); }

    std::shared_ptr<FileWatcher> started(Options options = fast()) {
        auto watcher = FileWatcher::create(options);
        EXPECT_TRUE(watcher) << watcher.error().fmt();
        (*watcher)->start();
        return *watcher;
    }

    static Options fast() { return Options{.debounce = 100ms}; }

    support::TempDir folder_{"file-watcher"};
    fs::path base_;
};

TEST_F(FileWatcherTest, AWriteFromOutsideIsReportedOncePerBurst) {
    // A debounce period far longer than five small writes take, even on a
    // loaded machine, so the burst falls into one period.
    auto watcher = started(Options{.debounce = 3s});
    ASSERT_TRUE(watcher->watch(base_));
    EventLog log(*watcher);

    auto note = (base_ / "note.md").string();
    for (int write = 0; write < 5; ++write) write_file(note, "version " + std::to_string(write));
    ASSERT_TRUE(log.wait_for(note)) << log.dump();
    // A later change shows that no second report of the burst was pending.
    auto later = (base_ / "later.md").string();
    write_file(later);
    ASSERT_TRUE(log.wait_for(later)) << log.dump();
    EXPECT_EQ(log.count(note), 1u) << log.dump();

    fs::remove(note);
    EXPECT_TRUE(log.wait_for(note)) << "a removal is a modify too\n" << log.dump();
}

TEST_F(FileWatcherTest, FoldersMadeOrMovedInLaterAreFollowed) {
    auto watcher = started();
    auto outside = base_ / "outside";
    auto watched = base_ / "watched";
    fs::create_directories(outside / "moved" / "deep");
    // "moved-keep" sorts between "moved" and "moved/deep".
    fs::create_directories(watched / "moved-keep");
    ASSERT_TRUE(watcher->watch(watched));
    EventLog log(*watcher);

    // Made and filled at once: the file lands before any watch on its folder
    // can exist, and must still be reported.
    fs::create_directories(watched / "a" / "b");
    auto early = (watched / "a" / "b" / "early.txt").string();
    write_file(early);
    ASSERT_TRUE(log.wait_for(early)) << log.dump();
    auto later = (watched / "a" / "b" / "later.txt").string();
    write_file(later);
    ASSERT_TRUE(log.wait_for(later)) << log.dump();

    fs::rename(outside / "moved", watched / "moved");
    auto inside_moved = (watched / "moved" / "deep" / "new.txt").string();
    write_file(inside_moved);
    ASSERT_TRUE(log.wait_for(inside_moved)) << log.dump();

    // Moved out again: changes there are no longer ours to report. The
    // report of the move comes after the watches went.
    fs::rename(watched / "moved", outside / "back");
    ASSERT_TRUE(log.wait_for((watched / "moved").string())) << log.dump();
    write_file(outside / "back" / "deep" / "gone.txt");
    auto marker = (watched / "marker.txt").string();
    write_file(marker);
    ASSERT_TRUE(log.wait_for(marker)) << log.dump();
    EXPECT_EQ(log.count((watched / "moved" / "deep" / "gone.txt").string()), 0u) << log.dump();
    EXPECT_EQ(watcher->watched_folders(), 4u) << "watched, moved-keep, a, a/b";
}

TEST_F(FileWatcherTest, LocationsAreCountedAndReleasedByTheirLastHolder) {
    auto watcher = started();
    fs::create_directories(base_ / "sub" / "deeper");
    auto sub = base_ / "sub";
    auto file = base_ / "single.txt";
    write_file(file);

    EXPECT_EQ(watcher->watch(base_).value_or(0), 1u);
    EXPECT_EQ(watcher->watch(base_).value_or(0), 2u);
    EXPECT_EQ(watcher->watched_folders(), 3u);
    EXPECT_EQ(watcher->watch(sub).value_or(0), 1u);
    EXPECT_EQ(watcher->watch(file).value_or(0), 1u);
    EXPECT_EQ(watcher->watched_folders(), 3u) << "overlapping locations share the kernel's watches";

    EXPECT_EQ(watcher->unwatch(base_), 1u);
    EXPECT_EQ(watcher->watched_folders(), 3u);
    EXPECT_EQ(watcher->unwatch(base_), 0u);
    EXPECT_EQ(watcher->watched_folders(), 3u) << "sub still covers sub and sub/deeper; the file its folder";

    EventLog log(*watcher);
    auto inside = (sub / "deeper" / "x.txt").string();
    write_file(inside);
    EXPECT_TRUE(log.wait_for(inside)) << "what a remaining location covers is still reported\n" << log.dump();

    EXPECT_EQ(watcher->unwatch(file), 0u);
    EXPECT_EQ(watcher->watched_folders(), 2u);
    EXPECT_EQ(watcher->unwatch(sub), 0u);
    EXPECT_EQ(watcher->watched_folders(), 0u);
    EXPECT_EQ(watcher->unwatch(sub), 0u) << "releasing what is not held changes nothing";
    EXPECT_EQ(watcher->references(sub), 0u);
}

TEST_F(FileWatcherTest, AFileIsWatchedThroughItsFolderAndAMissingOneIsRefused) {
    auto watcher = started();
    auto file = base_ / "only.txt";
    write_file(file);
    ASSERT_TRUE(watcher->watch(file));
    EventLog log(*watcher);
    // Saved the way editors do: a new file renamed over the old one.
    write_file(base_ / "only.txt.tmp", "new");
    fs::rename(base_ / "only.txt.tmp", file);
    EXPECT_TRUE(log.wait_for(file.string())) << log.dump();

    auto missing = base_ / "missing";
    auto refused = watcher->watch(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "watch(" + missing.string() + "): No such file or directory");
    EXPECT_EQ(watcher->references(missing), 0u);
}

TEST_F(FileWatcherTest, WalksEndAtTheFolderLimitAndNeverFollowLinks) {
    support::LogCapture captured;
    auto watcher = started(Options{.debounce = 100ms, .max_folders = 3});
    fs::create_directories(base_ / "a" / "b" / "c" / "d");
    fs::create_symlink(base_, base_ / "a" / "loop");

    ASSERT_TRUE(watcher->watch(base_ / "a"));
    EXPECT_EQ(watcher->watched_folders(), 3u);
    EXPECT_TRUE(captured.contains(log::Level::Warn, "orvel_backend::services::file_watcher",
                                  "[fs-watch] watch limit of 3 folders reached; changes below " +
                                      (base_ / "a").string() + " are not all reported"))
        << captured.dump();

    auto full = watcher->watch(base_);
    ASSERT_FALSE(full) << "the location itself cannot be watched any more";
    EXPECT_EQ(full.error().message(), "watch(" + base_.string() + "): watch limit of 3 folders reached");
    EXPECT_EQ(watcher->unwatch(base_ / "a"), 0u);
    EXPECT_EQ(watcher->watched_folders(), 0u);

    // A link back up would make the walk endless if it were followed.
    auto roomy = started();
    ASSERT_TRUE(roomy->watch(base_));
    EXPECT_EQ(roomy->watched_folders(), 5u) << "the base, a, b, c and d; the link is no folder of ours";
}

TEST_F(FileWatcherTest, MoreChangesThanTrackedInOnePeriodBecomeOneRescan) {
    // Started only once the burst is queued, so that it is read at once.
    auto created = FileWatcher::create(Options{.debounce = 100ms, .max_pending = 4});
    ASSERT_TRUE(created);
    auto watcher = *created;
    ASSERT_TRUE(watcher->watch(base_));
    EventLog log(*watcher);
    for (int file = 0; file < 10; ++file) write_file(base_ / ("f" + std::to_string(file)));
    watcher->start();
    ASSERT_TRUE(log.wait_for("", kRescan)) << log.dump();

    auto after = (base_ / "after.txt").string();
    write_file(after);
    EXPECT_TRUE(log.wait_for(after)) << "events flow again after a rescan\n" << log.dump();
}

// The kernel's own queue overflows while nobody reads it: the watcher is
// created and watching, but not started, while more notifications pile up
// than the kernel keeps.
TEST_F(FileWatcherTest, AnOverflowOfTheKernelQueueIsReportedAsRescan) {
    std::size_t queue_limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
    if (queue_limit == 0 || queue_limit > 100'000) GTEST_SKIP() << "queue limit " << queue_limit;

    // Tracked one by one as far as it goes, so only the kernel's loss counts.
    auto created = FileWatcher::create(Options{.debounce = 100ms, .max_pending = 1'000'000});
    ASSERT_TRUE(created);
    auto watcher = *created;
    ASSERT_TRUE(watcher->watch(base_));
    EventLog log(*watcher);
    // Two notifications per file (created, closed after writing).
    for (std::size_t file = 0; file < queue_limit / 2 + 100; ++file) write_file(base_ / std::to_string(file));
    fs::create_directory(base_ / "made-while-lost");
    watcher->start();
    ASSERT_TRUE(log.wait_for("", kRescan)) << log.dump();

    auto inside = (base_ / "made-while-lost" / "x.txt").string();
    write_file(inside);
    EXPECT_TRUE(log.wait_for(inside))
        << "a folder made while notifications were lost is watched after the rescan";
}

TEST_F(FileWatcherTest, StoppingClosesTheEventStream) {
    auto watcher = started();
    auto subscription = watcher->subscribe();
    watcher->stop();
    EXPECT_EQ(subscription.next_for(10s).status, BroadcastWait::Closed);
    watcher->stop();
}

}  // namespace
}  // namespace orvel_backend::services::file_watcher
