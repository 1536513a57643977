#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/result.hpp"

namespace orvel_desktop {

// The data root: ORVEL_HOME when set to UTF-8 text (used unchanged, even when
// empty or relative), else ".orvel" in the user's home folder. Creates
// nothing. Without either, the process stops ("Could not determine home
// directory").
std::filesystem::path orvel_home();

// Creates "pg", "data", "logs", "snapshots" and "lib" in the data root, in
// that order, with missing parents; stops at the first failure. A file in
// the place of a folder is a failure.
std::expected<void, std::error_code> ensure_data_dirs(const std::filesystem::path& root);

// The Base64 text of the 32-byte key stored at path, creating the file with a
// fresh random key (readable by the current user only) when it is missing.
// An existing file is never replaced: a bad one is reported, for the user to
// delete.
orvel_backend::Result<std::string> load_or_create_key_file(const std::filesystem::path& path);

// Start-up step: puts ENCRYPTION_KEY and ZUD_OZU_ZAZ into the environment
// from the key files in the data root when the environment lacks them, and
// logs the outcome. Never fails.
void bootstrap_keys();

}  // namespace orvel_desktop
