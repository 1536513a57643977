#include "files/file_watcher.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace orvel_backend::services::file_watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "orvel_backend::services::file_watcher";

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string system_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

std::string child_path(std::string_view folder, std::string_view name) {
    if (folder == "/") return fmt::format("/{}", name);
    return fmt::format("{}/{}", folder, name);
}

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator<(const FileIdentity& other) const {
        return std::pair(device, inode) < std::pair(other.device, other.inode);
    }
};

// One folder the kernel watches for us, and the watched locations that need
// it: `deep` ones cover it as part of their tree, `shallow` ones are files
// watched through their folder.
struct Folder {
    std::string path;
    std::set<std::string> deep;
    std::set<std::string> shallow;
};

enum class AddOutcome { Added, AtLimit, Failed };

// The error code of a folder refused because our own cap is reached; the
// system's limit shows as ENOSPC.
constexpr int kAtCap = -1;

}  // namespace

struct FileWatcher::State {
    explicit State(Options options) : options(options), events(options.subscriber_capacity) {}
    ~State() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    const Options options;
    int inotify_fd = -1;
    int wake_fd = -1;
    EventBroadcast events;

    // Guards the three maps; the reading thread holds it while it applies a
    // batch of notifications, never while it publishes.
    mutable std::mutex mutex;
    std::map<std::string, std::size_t> references;  // location → count
    std::unordered_map<int, Folder> folders;        // by watch descriptor
    std::map<std::string, int> descriptors;         // folder path → watch descriptor

    std::mutex lifecycle;
    std::thread reader;
    bool is_started = false;
    bool is_stopped = false;

    // Owned by the reading thread: entries waiting out their debounce
    // period, oldest first, and whether changes were lost since the last
    // publication.
    std::deque<std::pair<std::string, Clock::time_point>> pending;
    std::unordered_set<std::string> pending_paths;
    bool has_lost_changes = false;

    // --- watches (callers hold `mutex`) ---

    AddOutcome add_folder(const std::string& path, const std::string& holder, bool is_deep, int& error) {
        auto known = descriptors.find(path);
        if (known == descriptors.end()) {
            if (folders.size() >= options.max_folders) {
                error = kAtCap;
                return AddOutcome::AtLimit;
            }
            int descriptor = inotify_add_watch(inotify_fd, path.c_str(), kFolderMask);
            if (descriptor < 0) {
                error = errno;
                return error == ENOSPC ? AddOutcome::AtLimit : AddOutcome::Failed;
            }
            // The same folder reached by a second path shares the first's
            // descriptor and keeps the first's path.
            auto [slot, is_new] = folders.try_emplace(descriptor, Folder{path, {}, {}});
            if (is_new) descriptors.emplace(path, descriptor);
            known = descriptors.find(slot->second.path);
        }
        auto& folder = folders.at(known->second);
        (is_deep ? folder.deep : folder.shallow).insert(holder);
        return AddOutcome::Added;
    }

    // Watches `top` and every folder below it for each holder, without
    // following links; the entries met on the way are appended to `found`
    // when asked. False when `top` itself could not be watched.
    bool add_tree(const std::string& top, const std::set<std::string>& holders,
                  std::vector<std::string>* found, int& top_error) {
        std::set<FileIdentity> visited;
        std::vector<std::string> stack{top};
        bool is_limit_logged = false;
        while (!stack.empty()) {
            std::string path = std::move(stack.back());
            stack.pop_back();
            struct stat info {};
            int status = ::lstat(path.c_str(), &info);
            if (status != 0 || !S_ISDIR(info.st_mode)) {
                if (path != top) continue;
                top_error = status != 0 ? errno : ENOTDIR;
                return false;
            }
            if (!visited.insert({info.st_dev, info.st_ino}).second) continue;
            bool is_added = true;
            for (const auto& holder : holders) {
                int error = 0;
                auto outcome = add_folder(path, holder, true, error);
                if (outcome == AddOutcome::Added) continue;
                is_added = false;
                if (path == top) {
                    top_error = error;
                    return false;
                }
                if (outcome == AddOutcome::AtLimit && !is_limit_logged) {
                    is_limit_logged = true;
                    log::warn(kLogTarget, "[fs-watch] {}; changes below {} are not all reported",
                              failure_text(error), top);
                }
                if (outcome == AddOutcome::Failed)
                    log::debug(kLogTarget, "[fs-watch] watch({}): {}", path, system_text(error));
                break;
            }
            if (!is_added) {
                if (is_limit_logged) return true;
                continue;
            }
            std::error_code error;
            for (fs::directory_iterator entries(path, fs::directory_options::skip_permission_denied, error),
                 end;
                 !error && entries != end; entries.increment(error)) {
                std::string entry = entries->path().string();
                if (found) found->push_back(entry);
                std::error_code type_error;
                if (entries->is_directory(type_error) && !entries->is_symlink(type_error))
                    stack.push_back(entry);
            }
        }
        return true;
    }

    std::string failure_text(int error) const {
        if (error == kAtCap) return fmt::format("watch limit of {} folders reached", options.max_folders);
        if (error == ENOSPC) return "the system's limit of file watches is reached";
        return system_text(error);
    }

    void remove_folder(int descriptor) {
        auto folder = folders.find(descriptor);
        if (folder == folders.end()) return;
        inotify_rm_watch(inotify_fd, descriptor);
        descriptors.erase(folder->second.path);
        folders.erase(folder);
    }

    // Forgets the holder everywhere; folders nobody needs any more lose
    // their watch.
    void release(const std::string& holder) {
        std::vector<int> unused;
        for (auto& [descriptor, folder] : folders) {
            folder.deep.erase(holder);
            folder.shallow.erase(holder);
            if (folder.deep.empty() && folder.shallow.empty()) unused.push_back(descriptor);
        }
        for (int descriptor : unused) remove_folder(descriptor);
    }

    // A folder moved away: its watches keep following the moved inodes under
    // paths that no longer hold, so they go; a move back in is a new folder.
    void forget_tree(const std::string& top) {
        std::vector<int> stale;
        if (auto exact = descriptors.find(top); exact != descriptors.end()) stale.push_back(exact->second);
        // Only the paths that continue with a separator: "a-b" sorts between
        // "a" and "a/b" and is no part of the tree.
        std::string below = top == "/" ? top : top + "/";
        for (auto it = descriptors.lower_bound(below);
             it != descriptors.end() && it->first.starts_with(below); ++it)
            stale.push_back(it->second);
        for (int descriptor : stale) remove_folder(descriptor);
    }

    // --- notifications (the reading thread) ---

    void note(std::string path, Clock::time_point now) {
        if (has_lost_changes || pending_paths.contains(path)) return;
        if (pending_paths.size() >= options.max_pending) {
            has_lost_changes = true;
            return;
        }
        pending_paths.insert(path);
        pending.emplace_back(std::move(path), now + options.debounce);
    }

    void apply(const inotify_event& event, Clock::time_point now) {
        if (event.mask & IN_Q_OVERFLOW) {
            has_lost_changes = true;
            return;
        }
        auto found = folders.find(event.wd);
        if (found == folders.end()) return;
        if (event.mask & IN_IGNORED) {
            descriptors.erase(found->second.path);
            folders.erase(found);
            return;
        }
        const Folder& folder = found->second;
        std::string path = event.len > 0 ? child_path(folder.path, event.name) : folder.path;
        note(path, now);
        if (event.len == 0) {
            if (event.mask & IN_MOVE_SELF) forget_tree(path);
            return;
        }
        if (!(event.mask & IN_ISDIR)) return;
        if (event.mask & IN_MOVED_FROM) forget_tree(path);
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !folder.deep.empty()) {
            // Entries made inside before our watch existed were never
            // notified: report what the walk finds.
            std::set<std::string> holders = folder.deep;
            std::vector<std::string> entries;
            int ignored = 0;
            add_tree(path, holders, &entries, ignored);
            for (auto& entry : entries) note(std::move(entry), now);
        }
    }

    // After lost notifications, folders created meanwhile may lack a watch.
    void rewalk_locations() {
        for (const auto& [location, count] : references) {
            struct stat info {};
            if (::lstat(location.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
            int ignored = 0;
            add_tree(location, {location}, nullptr, ignored);
        }
    }

    // What is due now, in the order it was first noticed.
    std::vector<FileEvent> take_due(Clock::time_point now) {
        std::vector<FileEvent> due;
        if (has_lost_changes) {
            has_lost_changes = false;
            pending.clear();
            pending_paths.clear();
            due.push_back({std::string(), std::string(kRescan)});
            return due;
        }
        while (!pending.empty() && pending.front().second <= now) {
            pending_paths.erase(pending.front().first);
            due.push_back({std::move(pending.front().first), std::string(kModify)});
            pending.pop_front();
        }
        return due;
    }

    int wait_milliseconds(Clock::time_point now) const {
        if (pending.empty()) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().second - now);
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

    // The reading thread: waits for notifications, the next debounce
    // deadline or the stop signal, whichever comes first.
    void run() {
        // Large enough for many events per read; aligned as the kernel writes them.
        alignas(inotify_event) static thread_local char buffer[64 * 1024];
        for (;;) {
            pollfd sources[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            int timeout = wait_milliseconds(Clock::now());
            int ready = ::poll(sources, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                log::warn(kLogTarget, "[fs-watch] error: {}", system_text(errno));
                return;
            }
            if (sources[1].revents != 0) return;
            if (sources[0].revents & POLLIN) {
                ssize_t length = ::read(inotify_fd, buffer, sizeof buffer);
                if (length < 0 && errno != EAGAIN && errno != EINTR) {
                    log::warn(kLogTarget, "[fs-watch] error: {}", system_text(errno));
                } else if (length > 0) {
                    auto now = Clock::now();
                    std::lock_guard lock(mutex);
                    for (ssize_t offset = 0; offset < length;) {
                        const auto& event = *reinterpret_cast<const inotify_event*>(buffer + offset);
                        apply(event, now);
                        offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                    }
                    if (has_lost_changes) rewalk_locations();
                }
            }
            auto due = take_due(Clock::now());
            if (!due.empty()) events.publish_all(due);
        }
    }
};

Result<std::shared_ptr<FileWatcher>> FileWatcher::create(Options options) {
    auto state = std::make_shared<State>(options);
    state->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify_fd < 0)
        return std::unexpected(AppError::internal("Failed to create file watcher: " + system_text(errno)));
    state->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake_fd < 0)
        return std::unexpected(AppError::internal("Failed to create file watcher: " + system_text(errno)));
    return std::shared_ptr<FileWatcher>(new FileWatcher(std::move(state)));
}

FileWatcher::FileWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

FileWatcher::~FileWatcher() {
    stop();
}

void FileWatcher::start() {
    std::lock_guard lock(state_->lifecycle);
    if (state_->is_started || state_->is_stopped) return;
    state_->is_started = true;
    state_->reader = std::thread([state = state_] {
        pthread_setname_np(pthread_self(), "fs-watch");
        state->run();
    });
}

void FileWatcher::stop() {
    std::lock_guard lock(state_->lifecycle);
    if (state_->is_stopped) return;
    state_->is_stopped = true;
    std::uint64_t one = 1;
    if (::write(state_->wake_fd, &one, sizeof one) < 0)
        log::warn(kLogTarget, "[fs-watch] error: cannot wake the reader: {}", system_text(errno));
    if (state_->reader.joinable()) {
        if (state_->reader.get_id() == std::this_thread::get_id()) {
            state_->reader.detach();
        } else {
            state_->reader.join();
        }
    }
    state_->events.close();
}

Result<std::size_t> FileWatcher::watch(const fs::path& location) {
    auto& state = *state_;
    std::string key = location.string();
    std::lock_guard lock(state.mutex);
    if (auto known = state.references.find(key); known != state.references.end()) return ++known->second;

    struct stat info {};
    int error = 0;
    bool is_watched = false;
    if (::stat(key.c_str(), &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        is_watched = state.add_tree(key, {key}, nullptr, error);
    } else {
        is_watched =
            state.add_folder(location.parent_path().string(), key, false, error) == AddOutcome::Added;
    }
    if (!is_watched) {
        state.release(key);
        return std::unexpected(
            AppError::bad_request(fmt::format("watch({}): {}", key, state.failure_text(error))));
    }
    state.references.emplace(key, 1);
    return 1;
}

std::size_t FileWatcher::unwatch(const fs::path& location) {
    auto& state = *state_;
    std::string key = location.string();
    std::lock_guard lock(state.mutex);
    auto known = state.references.find(key);
    if (known == state.references.end()) return 0;
    if (--known->second > 0) return known->second;
    state.references.erase(known);
    state.release(key);
    return 0;
}

EventBroadcast::Subscription FileWatcher::subscribe(std::function<void()> on_ready) {
    return state_->events.subscribe(std::move(on_ready));
}

std::size_t FileWatcher::references(const fs::path& location) const {
    std::lock_guard lock(state_->mutex);
    auto known = state_->references.find(location.string());
    return known == state_->references.end() ? 0 : known->second;
}

std::size_t FileWatcher::watched_folders() const {
    std::lock_guard lock(state_->mutex);
    return state_->folders.size();
}

}  // namespace orvel_backend::services::file_watcher
