#pragma once

// The one file watcher of the backend: tells the interface that something
// changed on disk below the locations its views show, so that they refresh.
//
// Locations are watched by reference count: the first `watch` of a location
// installs the operating system's watches, the last `unwatch` removes them,
// so any number of sockets can share one location. A folder is watched with
// everything below it, and folders created or moved in later are followed.
// Symbolic links are not followed (a link may lead out of the granted
// folders); a set of visited (device, inode) pairs ends the walk where a
// bind mount loops back on itself. A file is watched through its folder.
//
// The kernel's notifications are read by a thread of the watcher's own,
// collected for a short debounce period per entry, and published as
// `FileEvent`s on a broadcast that every socket subscribes to. Nothing here
// ever waits for a subscriber.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/broadcast.hpp"
#include "core/result.hpp"

namespace orvel_backend::services::file_watcher {

// Kinds of `FileEvent`.
// "modify": one entry changed: created, written, removed and renamed alike.
inline constexpr std::string_view kModify = "modify";
// "rescan": changes were lost (the kernel's queue overflowed, or more entries
// changed within one debounce period than are tracked one by one); `path` is
// empty and anything watched may have changed.
inline constexpr std::string_view kRescan = "rescan";

struct FileEvent {
    std::string path;  // absolute; empty for a rescan
    std::string kind;

    bool operator==(const FileEvent&) const = default;
};

using EventBroadcast = Broadcast<FileEvent>;

struct Options {
    // Notifications about one entry within this period become one event.
    std::chrono::milliseconds debounce{500};
    // Folders watched at once over all locations. Beyond it a walk stops
    // adding watches and says so in the log: a huge tree must not exhaust
    // the system's watches for every other program.
    std::size_t max_folders = 8192;
    // Distinct entries waiting in one debounce period; more than this turn
    // into one rescan instead of a flood of events.
    std::size_t max_pending = 4096;
    // Unread events each subscriber may hold before it lags.
    std::size_t subscriber_capacity = 256;
};

class FileWatcher {
public:
    // Opens the kernel's notification queue. Watches may be installed at
    // once; reading starts with `start`. Fails with "Failed to create file
    // watcher: " and the system's reason.
    static Result<std::shared_ptr<FileWatcher>> create(Options options = {});

    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Starts the reading thread; a second call does nothing.
    void start();
    // Ends the reading thread and closes the event broadcast. Called at
    // shutdown and by the destructor; a second call does nothing.
    void stop();

    // Adds one reference to a canonical location (file or folder); the first
    // installs its watches. Answers the new count, or 400 "watch({}): {}"
    // (the location, the system's reason) when not even the location itself
    // could be watched, in which case nothing is counted.
    Result<std::size_t> watch(const std::filesystem::path& location);
    // Drops one reference; the last removes the location's watches unless
    // another watched location still covers them. Answers the remaining
    // count (0 also for a location that was not watched).
    std::size_t unwatch(const std::filesystem::path& location);

    EventBroadcast::Subscription subscribe(std::function<void()> on_ready = {});

    // References held on a location.
    std::size_t references(const std::filesystem::path& location) const;
    // Folders the kernel watches for us now.
    std::size_t watched_folders() const;

private:
    struct State;
    explicit FileWatcher(std::shared_ptr<State> state);

    // Shared with the reading thread, which may outlive this object when the
    // last owner lets go of it from that very thread.
    std::shared_ptr<State> state_;
};

}  // namespace orvel_backend::services::file_watcher
