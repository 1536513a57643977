#pragma once

// POST /api/snapshots/seed: imports the seed bundle of the body into the
// caller's workspace in "merge" mode and answers 201 with what it did.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::snapshots {

http::Router seed_import_router(const AppState& state);

}  // namespace orvel_backend::routes::snapshots
