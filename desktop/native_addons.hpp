#pragma once

// Native add-ons put in place between the PostgreSQL set-up and its start.
// Neither can stop start-up: the caller logs a failure and goes on without
// the feature that needs the add-on.

#include <filesystem>

#include "core/result.hpp"

namespace orvel_desktop {

using orvel_backend::Result;

// Looks for the vector extension in the release that set-up uses (the newest
// version folder); copies nothing. Its absence is a warning, not an error.
Result<void> detect_pgvector(const std::filesystem::path& installation_dir);

// Creates the native library folder. PDF pages are rendered by a library
// linked into the program, so there is no library file to install there and
// ORVEL_PDFIUM_LIB stays unset.
Result<void> install_pdfium(const std::filesystem::path& lib_dir);

}  // namespace orvel_desktop
