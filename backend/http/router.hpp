#pragma once

// Routes by exact path segments with one-segment captures ("{id}"). At the
// same position a literal segment beats a capture, whatever the order of
// registration. Layers wrap every route and the not-found answer; a fallback
// (for example the interface's static files) answers unmatched paths outside
// the layers, except under a reserved prefix, whose unknown paths pass the
// layers like any request.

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
    // The answer, inside the layers, for a path that no route serves; an
    // empty 404 unless set.
    Router& not_found(Handler handler);
    // Paths under `prefix` ("/api") belong to this router: an unknown one
    // gets the not-found answer after the layers, never the fallback.
    Router& reserve_prefix(std::string_view prefix);

    // Invalid patterns and duplicate method routes are programming errors;
    // the first one found is reported here and the server refuses to start.
    Result<void> validate() const;

    // Finds the route for the request's method and path and records it on
    // the request (its options, its captures), before the body is read; the
    // route's options, none when no route serves the request.
    const RouteOptions* match(Request& request) const;

    // The whole answer: layers, routing, 404, 405, handler, error mapping.
    // Matches the request first unless `match` already did.
    Response handle(Request& request) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits a request path ("/a/b") into its percent-decoded segments. None for
// a path that does not start with "/" or decodes to something unusable.
std::optional<std::vector<std::string>> split_path(std::string_view path);

}  // namespace orvel_backend::http
