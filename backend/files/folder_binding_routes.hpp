#pragma once

// The folder bindings (/api/agent/folder-bindings): the local user's, so
// always on the main pool, whatever connection the request names.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::folder_bindings {

// GET ?subject_kind=entity_type|group&subject_id=UUID: {"bindings": [...]}.
Result<http::Response> list_folder_bindings(http::Request& request, const AppState& state);
// POST {scope_kind, scope_id, folder_path}: the stored binding.
Result<http::Response> create_folder_binding(http::Request& request, const AppState& state);
// DELETE /{id}: 204, or 404 "not found".
Result<http::Response> delete_folder_binding(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::folder_bindings
