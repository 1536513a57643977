#pragma once

// The file settings (/api/settings/files): the local user's, so always on
// the main pool, whatever connection the request names.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::file_settings {

// GET: {"reference_metadata_keys": [...]}, ["uid"] until the user sets them.
Result<http::Response> get_file_settings(http::Request& request, const AppState& state);
// PUT {"reference_metadata_keys": [...]}: answers the list as stored.
Result<http::Response> update_file_settings(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::file_settings
