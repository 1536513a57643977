#pragma once

// The containment test every file operation passes before it touches a
// path. Which roots a request may use is decided by file_access.hpp.

#include <filesystem>
#include <string>
#include <vector>

namespace orvel_backend::services::file_roots {

// Whether `path`, already canonical, lies inside one of the roots, compared
// component by component (so /a/proj2 is not inside /a/proj; a root contains
// itself). Each root is canonicalised first, or compared as given when that
// fails; empty roots contain nothing; a path with a ".." part is inside none.
bool is_within_roots(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

}  // namespace orvel_backend::services::file_roots
