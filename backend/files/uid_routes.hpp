#pragma once

// The uid index, move and symbol catalogue routes under /api/filesystem.
// Each works inside the caller's granted folders, which the body's roots
// only narrow, and runs on the main pool: grants and the index are the local
// user's, whatever connection the request names.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::filesystem {

// POST /uid/rebuild-index, body RebuildIndexRequest: walks the readable roots
// and refreshes the caller's index; answers {indexed, skipped}.
Result<http::Response> rebuild_uid_index(http::Request& request, const AppState& state);
// GET /uid/find-by-uid?uid=: the stored location of the file carrying the
// value; 404 "not found" when none, or when it lies outside the readable roots.
Result<http::Response> find_by_uid(http::Request& request, const AppState& state);
// POST /move, body MoveRequest: one rename inside the writable roots.
Result<http::Response> move_path(http::Request& request, const AppState& state);
// POST /symbols, body SymbolCatalogRequest: the code symbols under folders.
Result<http::Response> list_symbols(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::filesystem
