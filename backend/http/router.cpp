#include "http/router.hpp"

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>
#include <exception>
#include <map>

#include "core/log.hpp"

namespace orvel_backend::http {

namespace {

constexpr std::string_view kLogTarget = "orvel_backend::http";

struct Endpoint {
    Handler handler;
    std::vector<std::string> capture_names;  // in path order
    RouteOptions options;
};

struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> capture;
    std::map<Method, Endpoint> endpoints;
};

struct Match {
    const Node* node = nullptr;
    std::vector<std::string> captured;
};

bool is_capture(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Depth first, literals before the capture, so that a literal wins even when
// the capture's branch was registered first.
bool find(const Node& node, const std::vector<std::string>& segments, std::size_t index, Match& match) {
    if (index == segments.size()) {
        if (node.endpoints.empty()) return false;
        match.node = &node;
        return true;
    }
    const auto& segment = segments[index];
    if (auto literal = node.literals.find(segment); literal != node.literals.end()) {
        if (find(*literal->second, segments, index + 1, match)) return true;
    }
    if (node.capture && !segment.empty()) {
        match.captured.push_back(segment);
        if (find(*node.capture, segments, index + 1, match)) return true;
        match.captured.pop_back();
    }
    return false;
}

std::string join_prefix(std::string_view prefix, std::string_view pattern) {
    if (pattern == "/") return std::string(prefix);
    return std::string(prefix) + std::string(pattern);
}

}  // namespace

struct Router::Impl {
    Node root;
    // Kept in registration order so that nesting can replay them.
    struct Registered {
        Method method;
        std::string pattern;
        Handler handler;
        RouteOptions options;
    };
    std::vector<Registered> registered;
    Handler fallback;
    Handler not_found;
    std::vector<std::vector<std::string>> reserved_prefixes;  // as decoded segments
    // The layers around the dispatch, composed once as they are added so
    // that a request allocates nothing to pass them.
    Next chain = [this](Request& request) { return dispatch(request); };
    std::optional<std::string> problem;

    void add(Method method, std::string_view pattern, Handler handler, RouteOptions options) {
        registered.push_back({method, std::string(pattern), handler, options});
        if (pattern.empty() || pattern.front() != '/') {
            note_problem(fmt::format("Invalid route pattern \"{}\": it must start with '/'", pattern));
            return;
        }
        Node* node = &root;
        Endpoint endpoint{std::move(handler), {}, options};
        std::string_view rest = pattern.substr(1);
        if (!rest.empty() || pattern != "/") {
            for (;;) {
                auto slash = rest.find('/');
                auto segment = rest.substr(0, slash);
                if (is_capture(segment)) {
                    auto name = segment.substr(1, segment.size() - 2);
                    if (name.find_first_of("{}") != std::string_view::npos) {
                        note_problem(fmt::format("Invalid route pattern \"{}\"", pattern));
                        return;
                    }
                    endpoint.capture_names.emplace_back(name);
                    if (!node->capture) node->capture = std::make_unique<Node>();
                    node = node->capture.get();
                } else {
                    if (segment.find_first_of("{}") != std::string_view::npos) {
                        note_problem(fmt::format("Invalid route pattern \"{}\"", pattern));
                        return;
                    }
                    auto& child = node->literals[std::string(segment)];
                    if (!child) child = std::make_unique<Node>();
                    node = child.get();
                }
                if (slash == std::string_view::npos) break;
                rest.remove_prefix(slash + 1);
            }
        }
        if (node->endpoints.contains(method)) {
            note_problem(fmt::format("Overlapping method route. Handler for `{} {}` already exists",
                                     method_name(method), pattern));
            return;
        }
        node->endpoints.emplace(method, std::move(endpoint));
    }

    void note_problem(std::string message) {
        if (!problem) problem = std::move(message);
    }

    // The endpoint for a method at a matched node: HEAD falls back to GET.
    static const Endpoint* endpoint_for(const Node& node, Method method) {
        if (auto found = node.endpoints.find(method); found != node.endpoints.end()) return &found->second;
        if (method == Method::Head) {
            if (auto get = node.endpoints.find(Method::Get); get != node.endpoints.end()) return &get->second;
        }
        return nullptr;
    }

    // Segments as routing sees them: "/" is the root node itself, not an
    // empty segment below it.
    static std::optional<std::vector<std::string>> route_segments(std::string_view path) {
        auto segments = split_path(path);
        if (segments && segments->size() == 1 && (*segments)[0].empty()) segments->clear();
        return segments;
    }

    std::optional<Match> match(const std::vector<std::string>& segments) const {
        Match found;
        if (!find(root, segments, 0, found)) return std::nullopt;
        return found;
    }

    // Compared decoded, as routing compares, so that "/%61pi/x" is under
    // "/api" exactly when it would reach an "/api" route.
    bool is_reserved(const std::vector<std::string>& segments) const {
        return std::ranges::any_of(reserved_prefixes, [&](const std::vector<std::string>& prefix) {
            return segments.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), segments.begin());
        });
    }

    Response dispatch(Request& request) const {
        const auto* node = static_cast<const Node*>(request.match_.node);
        if (!node) return not_found ? run_handler(not_found, request) : Response::empty(404);
        const auto* endpoint = static_cast<const Endpoint*>(request.match_.endpoint);
        if (!endpoint) {
            std::string allow;
            for (const auto& [method, unused] : node->endpoints) {
                if (!allow.empty()) allow += ",";
                allow += method_name(method);
                if (method == Method::Get && !node->endpoints.contains(Method::Head)) allow += ",HEAD";
            }
            auto response = Response::empty(405);
            response.headers.set("allow", std::move(allow));
            return response;
        }
        return run_handler(endpoint->handler, request);
    }

    static Response run_handler(const Handler& handler, Request& request) {
        try {
            auto result = handler(request);
            if (!result) return Response::from_error(std::move(result).error());
            return std::move(*result);
        } catch (const std::exception& failure) {
            return Response::from_error(AppError::internal(fmt::format("Handler failed: {}", failure.what())));
        } catch (...) {
            return Response::from_error(AppError::internal("Handler failed"));
        }
    }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(Method method, std::string_view pattern, Handler handler, RouteOptions options) {
    impl_->add(method, pattern, std::move(handler), options);
    return *this;
}
Router& Router::get(std::string_view pattern, Handler handler, RouteOptions options) {
    return route(Method::Get, pattern, std::move(handler), options);
}
Router& Router::post(std::string_view pattern, Handler handler, RouteOptions options) {
    return route(Method::Post, pattern, std::move(handler), options);
}
Router& Router::put(std::string_view pattern, Handler handler, RouteOptions options) {
    return route(Method::Put, pattern, std::move(handler), options);
}
Router& Router::patch(std::string_view pattern, Handler handler, RouteOptions options) {
    return route(Method::Patch, pattern, std::move(handler), options);
}
Router& Router::del(std::string_view pattern, Handler handler, RouteOptions options) {
    return route(Method::Delete, pattern, std::move(handler), options);
}

Router& Router::nest(std::string_view prefix, Router sub) {
    if (prefix.empty() || prefix.front() != '/' || prefix.back() == '/') {
        impl_->note_problem(fmt::format("Invalid nest prefix \"{}\"", prefix));
        return *this;
    }
    if (sub.impl_->problem) impl_->note_problem(*sub.impl_->problem);
    for (auto& route : sub.impl_->registered) {
        impl_->add(route.method, join_prefix(prefix, route.pattern), std::move(route.handler), route.options);
    }
    return *this;
}

Router& Router::layer(Layer layer) {
    impl_->chain = [layer = std::move(layer), inner = std::move(impl_->chain)](Request& request) {
        return layer(request, inner);
    };
    return *this;
}

Router& Router::fallback(Handler handler) {
    impl_->fallback = std::move(handler);
    return *this;
}

Router& Router::not_found(Handler handler) {
    impl_->not_found = std::move(handler);
    return *this;
}

Router& Router::reserve_prefix(std::string_view prefix) {
    auto segments = Impl::route_segments(prefix);
    if (!segments || segments->empty() || prefix.back() == '/') {
        impl_->note_problem(fmt::format("Invalid reserved prefix \"{}\"", prefix));
        return *this;
    }
    impl_->reserved_prefixes.push_back(std::move(*segments));
    return *this;
}

Result<void> Router::validate() const {
    if (impl_->problem) return std::unexpected(AppError::internal(*impl_->problem));
    return {};
}

const RouteOptions* Router::match(Request& request) const {
    auto& slot = request.match_;
    if (slot.is_done) return slot.options;
    slot = {};
    slot.is_done = true;
    auto segments = Impl::route_segments(request.path);
    if (!segments) return nullptr;
    slot.is_reserved = impl_->is_reserved(*segments);
    auto found = impl_->match(*segments);
    if (!found) return nullptr;
    slot.node = found->node;
    const Endpoint* endpoint = Impl::endpoint_for(*found->node, request.method);
    if (!endpoint) return nullptr;
    slot.endpoint = endpoint;
    slot.options = &endpoint->options;
    std::vector<std::pair<std::string, std::string>> params;
    params.reserve(endpoint->capture_names.size());
    for (std::size_t i = 0; i < endpoint->capture_names.size() && i < found->captured.size(); ++i) {
        params.emplace_back(endpoint->capture_names[i], std::move(found->captured[i]));
    }
    request.set_path_params(std::move(params));
    return slot.options;
}

Response Router::handle(Request& request) const {
    match(request);
    if (impl_->fallback && !request.match_.node && !request.match_.is_reserved) {
        return Impl::run_handler(impl_->fallback, request);
    }
    return impl_->chain(request);
}

std::optional<std::vector<std::string>> split_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> segments;
    std::string_view rest = path.substr(1);
    for (;;) {
        auto slash = rest.find('/');
        auto raw = rest.substr(0, slash);
        auto checked = boost::urls::make_pct_string_view(raw);
        if (!checked) return std::nullopt;
        auto decoded = **checked;
        segments.emplace_back(decoded.begin(), decoded.end());
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace orvel_backend::http
