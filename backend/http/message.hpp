#pragma once

// Our own request and response types. Handlers see only these; the wire
// (Beast, Asio) stays inside the server's .cpp files.

#include <nlohmann/json.hpp>

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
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
    template <class T>
    void set_extension(T value) {
        extensions_[std::type_index(typeid(T))] = std::make_shared<std::any>(std::move(value));
    }
    template <class T>
    const T* extension() const {
        auto found = extensions_.find(std::type_index(typeid(T)));
        return found == extensions_.end() ? nullptr : std::any_cast<T>(found->second.get());
    }

private:
    std::vector<std::pair<std::string, std::string>> path_params_;
    std::unordered_map<std::type_index, std::shared_ptr<std::any>> extensions_;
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
