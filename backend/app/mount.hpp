#pragma once

// What an area needs to mount its routes: the router, the shared state, and
// the binding of a handler to a copy of that state.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::lib {

// While the database server is away, a handler's database failure is the
// outage, answered as such (see DatabaseStatus::explain).
template <class Handler>
http::Handler with_state(const AppState& state, Handler handler) {
    return [state, handler](http::Request& request) -> Result<http::Response> {
        Result<http::Response> result = handler(request, state);
        if (!result) return std::unexpected(state.database_status->explain(std::move(result).error()));
        return result;
    };
}

}  // namespace orvel_backend::lib

namespace orvel_backend::app {
// The system routes (/health, /api/me, /api/connections) and the organisation
// administration under /api/admin/org.
void mount_routes(http::Router& router, const AppState& state);
}  // namespace orvel_backend::app
