#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::lib {

// The whole HTTP interface: every mounted route behind the fixed stack of
// layers (outermost first: cross-origin, tracing, connection, tenant,
// authentication, read-only guard). Paths under /api are the router's own:
// an unknown one passes the layers and is answered with the coded 404. A
// refused CORS_ORIGIN entry is an error.
Result<http::Router> build_router(AppState state);

}  // namespace orvel_backend::lib
