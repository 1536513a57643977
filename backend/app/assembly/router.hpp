#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::lib {

// The whole HTTP interface: every mounted route behind the fixed stack of
// layers (outermost first: cross-origin, tracing, connection, tenant,
// read-only guard). A refused CORS_ORIGIN entry is an error.
Result<http::Router> build_router(AppState state);

}  // namespace orvel_backend::lib
