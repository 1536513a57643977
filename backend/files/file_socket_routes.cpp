#include "files/file_socket_routes.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/auth.hpp"
#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "files/file_access.hpp"
#include "files/file_watcher.hpp"
#include "http/websocket.hpp"

namespace orvel_backend::routes::filesystem {

// The client's frames. Not in an anonymous namespace: the record macros
// define hooks that only some of these types use.
namespace file_socket_messages {

enum class ClientMessageType { Subscribe, Unsubscribe };
MORVEX_ENUM(ClientMessageType);
MORVEX_ENUM_VALUES(ClientMessageType, {Subscribe, "subscribe"}, {Unsubscribe, "unsubscribe"})

struct Subscribe {
    std::string path;
    std::vector<std::string> roots;
};
MORVEX_RECORD(Subscribe);
MORVEX_RECORD_FIELDS(Subscribe, required("path", &R::path), defaulted("roots", &R::roots))

struct Unsubscribe {
    std::string path;
};
MORVEX_RECORD(Unsubscribe);
MORVEX_RECORD_FIELDS(Unsubscribe, required("path", &R::path))

// What the client sends: an object tagged by `type`, whose other members
// are the variant's fields.
struct ClientMessage {
    ClientMessageType type = ClientMessageType::Subscribe;
    Subscribe subscribe;
    Unsubscribe unsubscribe;
};

bool read_json(const record::Node& node, record::Cursor& cursor, ClientMessage& out) {
    if (!record::read_tag(node, cursor, "type", "ClientMessage", out.type)) return false;
    if (out.type == ClientMessageType::Subscribe) return read_json(node, cursor, out.subscribe);
    return read_json(node, cursor, out.unsubscribe);
}

}  // namespace file_socket_messages

namespace {

namespace fs = std::filesystem;
namespace file_access = services::file_access;
using services::file_watcher::EventBroadcast;
using services::file_watcher::FileWatcher;
using services::file_watcher::kModify;
using services::file_watcher::kRescan;

constexpr std::string_view kLogTarget = "orvel_backend::routes::filesystem";
constexpr std::string_view kNotFoundMessage = "Cannot access {}: No such file or directory";

using file_socket_messages::ClientMessage;
using file_socket_messages::ClientMessageType;
using file_socket_messages::Subscribe;

std::string server_message(std::string_view type,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    nlohmann::ordered_json message{{"type", type}};
    for (const auto& [key, value] : members) message[std::string(key)] = value;
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text a refused frame shows: database trouble stays in the log.
std::string client_text(const AppError& error) {
    if (error.kind() != error::ErrorKind::Database) return error.message();
    log::error(kLogTarget, "[fs-ws] {}", error.fmt());
    return std::string(error::kInternalClientMessage);
}

class FileEventSocket final : public http::WebSocketHandler,
                              public std::enable_shared_from_this<FileEventSocket> {
public:
    FileEventSocket(db::Pool pool, UserId user, std::shared_ptr<FileWatcher> watcher)
        : pool_(std::move(pool)), user_(user), watcher_(std::move(watcher)) {}

    void on_open(const std::shared_ptr<http::WebSocketSession>& session) override {
        log::debug(kLogTarget, "[fs-ws] client connected");
        std::lock_guard lock(mutex_);
        session_ = session;
        events_ = watcher_->subscribe([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->forward();
        });
    }

    void on_message(const std::shared_ptr<http::WebSocketSession>& session,
                    const std::string& text) override {
        auto message = record::read<ClientMessage>(text);
        if (!message) {
            send_error(*session, "Bad message: " + message.error().message());
        } else if (message->type == ClientMessageType::Subscribe) {
            subscribe(*session, message->subscribe);
        } else {
            unsubscribe(message->unsubscribe.path);
        }
    }

    void on_close() override {
        std::set<std::string> held;
        {
            std::lock_guard lock(mutex_);
            is_closed_ = true;
            held.swap(locations_);
            events_ = EventBroadcast::Subscription();
            session_.reset();
        }
        for (const auto& location : held) watcher_->unwatch(location);
        log::debug(kLogTarget, "[fs-ws] client disconnected");
    }

private:
    static void send_error(http::WebSocketSession& session, std::string_view text) {
        session.send_text(server_message("error", {{"message", text}}));
    }

    // Calls on one socket come one at a time, so nothing else changes this
    // socket's subscriptions between the steps.
    void subscribe(http::WebSocketSession& session, const Subscribe& request) {
        auto roots = file_access::effective_roots(pool_, user_, file_access::Access::Read, request.roots);
        if (!roots) return send_error(session, client_text(roots.error()));
        auto location = file_access::resolve_existing(request.path, *roots, kNotFoundMessage);
        if (!location) return send_error(session, client_text(location.error()));
        std::string key = location->string();
        {
            std::lock_guard lock(mutex_);
            if (locations_.contains(key)) return;
        }
        if (auto watched = watcher_->watch(*location); !watched)
            return send_error(session, "Watch failed: " + watched.error().message());
        {
            std::lock_guard lock(mutex_);
            locations_.insert(key);
        }
        session.send_text(server_message("subscribed", {{"path", key}}));
    }

    // The path as the client knows it, or the canonical text it was told.
    void unsubscribe(const std::string& path) {
        std::vector<std::string> candidates;
        std::error_code error;
        auto canonical = fs::canonical(path, error);
        if (!error) candidates.push_back(canonical.string());
        candidates.push_back(path);
        std::string released;
        {
            std::lock_guard lock(mutex_);
            for (const auto& candidate : candidates) {
                if (locations_.erase(candidate) > 0) {
                    released = candidate;
                    break;
                }
            }
        }
        if (!released.empty()) watcher_->unwatch(released);
    }

    // Runs on the watcher's thread after it published: one change per
    // subscribed location that the new events fall under.
    void forward() {
        std::lock_guard lock(mutex_);
        if (is_closed_ || !session_) return;
        std::vector<std::pair<std::string, std::string_view>> changes;
        auto mark = [&](const std::string& location, std::string_view kind) {
            for (auto& change : changes) {
                if (change.first != location) continue;
                if (kind == kRescan) change.second = kRescan;
                return;
            }
            changes.emplace_back(location, kind);
        };
        auto mark_all = [&](std::string_view kind) {
            for (const auto& location : locations_) mark(location, kind);
        };
        for (bool is_reading = true; is_reading;) {
            auto delivery = events_.try_next();
            switch (delivery.status) {
                case BroadcastWait::Item:
                    if (delivery.value->kind == kRescan) {
                        mark_all(kRescan);
                    } else {
                        for_each_covering(delivery.value->path,
                                          [&](const std::string& location) { mark(location, kModify); });
                    }
                    break;
                case BroadcastWait::Lagged:
                    log::warn(kLogTarget, "[fs-ws] lagged by {} events", delivery.missed);
                    mark_all(kRescan);
                    break;
                default:
                    is_reading = false;
            }
        }
        for (const auto& [location, kind] : changes)
            session_->send_text(server_message("change", {{"path", location}, {"kind", kind}}));
    }

    // The subscribed locations at or above `path`, found by walking up its
    // components: the cost follows the path's depth, not the subscriptions.
    template <class Visit>
    void for_each_covering(std::string_view path, Visit&& visit) const {
        for (;;) {
            if (auto found = locations_.find(std::string(path)); found != locations_.end()) visit(*found);
            auto slash = path.rfind('/');
            if (path == "/" || slash == std::string_view::npos) return;
            path = slash == 0 ? std::string_view("/") : path.substr(0, slash);
        }
    }

    const db::Pool pool_;
    const UserId user_;
    const std::shared_ptr<FileWatcher> watcher_;

    // Guards everything below: the watcher's thread forwards while the
    // socket's own calls change the subscriptions.
    std::mutex mutex_;
    std::shared_ptr<http::WebSocketSession> session_;
    std::set<std::string> locations_;  // canonical, as text
    EventBroadcast::Subscription events_;
    bool is_closed_ = false;
};

}  // namespace

Result<http::Response> file_events_socket(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    if (!state.file_watcher)
        return std::unexpected(AppError::internal("File watcher not initialised on this server."));
    return http::Response::upgrade(
        std::make_shared<FileEventSocket>(state.pool, UserId(caller.user_id), state.file_watcher));
}

}  // namespace orvel_backend::routes::filesystem
