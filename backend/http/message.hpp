#pragma once

// Our own request and response types. Handlers see only these; the wire
// (Beast, Asio) stays inside the server's .cpp files.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"

namespace orvel_backend::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

std::string_view method_name(Method method);  // "GET", "POST", ...
Method method_from_name(std::string_view name);

// Header names compare without regard to ASCII case; order is kept.
class Headers {
public:
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Replaces every header of that name.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// What a route declares about itself beside its handler.
struct RouteOptions {
    std::size_t body_limit = kDefaultBodyLimit;
    // Runs on the I/O thread instead of a worker: only for a handler that
    // neither blocks nor touches the database or files, and whose layers do
    // neither for it (so not for a route that needs authentication).
    bool is_inline = false;
    // Served without a caller: the authentication layer lets it pass.
    bool is_public = false;
};

class Router;

class Request {
public:
    Method method = Method::Get;
    std::string method_text;  // as sent, also for methods we do not name
    std::string target;       // path and query as sent
    std::string path;         // the target before "?", still percent-encoded
    std::string query;        // the raw text after "?", empty when none
    std::string version = "HTTP/1.1";
    Headers headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
    // The first value of a header when every byte is a tab or visible ASCII;
    // a value with any other byte counts as absent.
    std::optional<std::string_view> visible_header(std::string_view name) const;

    // The value of a capture of the matched route pattern ("{id}"), already
    // percent-decoded; empty when the pattern has no such capture.
    std::string_view path_param(std::string_view name) const;
    void set_path_params(std::vector<std::pair<std::string, std::string>> params) { path_params_ = std::move(params); }
    const std::vector<std::pair<std::string, std::string>>& path_params() const { return path_params_; }

    // Values that layers attach for the handlers after them, one per type.
    // A request carries a handful, so a list beats a hash map.
    template <class T>
    void set_extension(T value) {
        for (auto& [type, slot] : extensions_) {
            if (type == typeid(T)) {
                slot = std::make_shared<std::any>(std::move(value));
                return;
            }
        }
        extensions_.emplace_back(std::type_index(typeid(T)), std::make_shared<std::any>(std::move(value)));
    }
    template <class T>
    const T* extension() const {
        for (const auto& [type, slot] : extensions_) {
            if (type == typeid(T)) return std::any_cast<T>(slot.get());
        }
        return nullptr;
    }

    // The options of the route that serves this method and path; none when
    // no route does. Known once the router has matched the request.
    const RouteOptions* route() const { return match_.options; }
    // Whether the path lies under a prefix that the router reserved for its
    // own routes ("/api"), compared after percent-decoding.
    bool is_under_reserved_prefix() const { return match_.is_reserved; }

private:
    friend class Router;
    // Filled once by the router, so that the server (for the body limit and
    // the choice of thread), the layers and the dispatch share one lookup.
    struct RouteMatch {
        bool is_done = false;
        bool is_reserved = false;
        const void* node = nullptr;      // the matched path, for the 405 answer
        const void* endpoint = nullptr;  // the handler for the method
        const RouteOptions* options = nullptr;
    };

    std::vector<std::pair<std::string, std::string>> path_params_;
    std::vector<std::pair<std::type_index, std::shared_ptr<std::any>>> extensions_;
    RouteMatch match_;
};

class SseStream;
class WebSocketHandler;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is this event stream instead of `body`.
    std::shared_ptr<SseStream> event_stream;
    // When set, the connection is upgraded and handed to this handler.
    std::shared_ptr<WebSocketHandler> websocket;
    // The id in the coded body of an error answer, for the trace line.
    std::string request_id;

    static Response json(const nlohmann::json& value, int status = 200);
    static Response text(int status, std::string text);
    static Response empty(int status);
    static Response bytes(int status, std::string content_type, std::string body);
    static Response sse(std::shared_ptr<SseStream> stream);
    static Response upgrade(std::shared_ptr<WebSocketHandler> handler);
    // The coded JSON body of a backend error, with its status.
    static Response from_error(AppError error);
};

// A synchronous handler, run on the worker pool.
using Handler = std::function<Result<Response>(Request&)>;

}  // namespace orvel_backend::http
