#pragma once

// POST /api/snapshots/seed imports the seed bundle of the JSON body into the
// caller's workspace in "merge" mode; POST /api/snapshots/seed/import takes
// it as an uploaded file (field "file", plain or gzip) with the mode of the
// query ("merge", "skip_duplicates", "replace"). Both answer 201 with what
// the import did.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::snapshots {

http::Router seed_import_router(const AppState& state);

}  // namespace orvel_backend::routes::snapshots
