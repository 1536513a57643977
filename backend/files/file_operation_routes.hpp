#pragma once

// The file operations under /api/filesystem. All are POST, reading included:
// the location travels in the JSON body with the roots that narrow the
// caller's granted folders.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::filesystem {

// POST /list, body ListDirectoryRequest: one folder's entries, folders first.
Result<http::Response> list_directory(http::Request& request, const AppState& state);
// POST /read, body ReadFileRequest: a text file, whole or a window of lines.
Result<http::Response> read_file(http::Request& request, const AppState& state);
// POST /write, body WriteFileRequest: replaces an existing file atomically.
Result<http::Response> write_file(http::Request& request, const AppState& state);
// POST /create_file and /create_folder: a new entry, never a replacement.
Result<http::Response> create_file(http::Request& request, const AppState& state);
Result<http::Response> create_folder(http::Request& request, const AppState& state);
// POST /delete, body DeleteRequest: to the trash, else removed for good.
Result<http::Response> delete_path(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::filesystem
