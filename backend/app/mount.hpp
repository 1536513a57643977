#pragma once

// What an area needs to mount its routes: the router, the shared state, and
// the binding of a handler to a copy of that state.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::lib {

template <class Handler>
http::Handler with_state(const AppState& state, Handler handler) {
    return [state, handler](http::Request& request) { return handler(request, state); };
}

}  // namespace orvel_backend::lib

namespace orvel_backend::app {
// The system routes (/health, /api/me, /api/connections) and the organisation
// administration under /api/admin/org.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::app
