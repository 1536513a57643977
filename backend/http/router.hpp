#pragma once

// Routes by exact path segments with one-segment captures ("{id}"). At the
// same position a literal segment beats a capture, whatever the order of
// registration. Layers wrap every route and the not-found answer; a fallback
// (for example the interface's static files) answers unmatched paths outside
// the layers.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::http {

using Next = std::function<Response(Request&)>;
using Layer = std::function<Response(Request&, const Next&)>;

struct RouteOptions {
    std::size_t body_limit = kDefaultBodyLimit;
};

class Router {
public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    Router& route(Method method, std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& get(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& post(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& put(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& patch(std::string_view pattern, Handler handler, RouteOptions options = {});
    Router& del(std::string_view pattern, Handler handler, RouteOptions options = {});

    // Registers every route of `sub` under `prefix`; the sub-router's "/"
    // answers the prefix itself. Layers of `sub` are not carried over.
    Router& nest(std::string_view prefix, Router sub);

    // Added layers run outermost-last: the last one added sees the request first.
    Router& layer(Layer layer);
    Router& fallback(Handler handler);

    // Invalid patterns and duplicate method routes are programming errors;
    // the first one found is reported here and the server refuses to start.
    Result<void> validate() const;

    // The body limit for a request, known before its body is read.
    std::size_t body_limit(Method method, std::string_view path) const;

    // The whole answer: layers, routing, 404, 405, handler, error mapping.
    Response handle(Request& request) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits a request path ("/a/b") into its percent-decoded segments. None for
// a path that does not start with "/" or decodes to something unusable.
std::optional<std::vector<std::string>> split_path(std::string_view path);

}  // namespace orvel_backend::http
