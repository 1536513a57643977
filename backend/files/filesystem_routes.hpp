#pragma once

// The filesystem routes under /api/filesystem.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::filesystem {

// POST /uid/referencing-rows, body ReferencingRowsRequest {roots, path}: the
// file's reference value and the rows holding it, grouped by entity type.
// The file must lie inside the folders the server holds as granted; the
// body's roots only narrow them. Always on the main pool.
Result<http::Response> referencing_rows(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::filesystem
