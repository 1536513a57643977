#pragma once

#include <filesystem>
#include <optional>

namespace orvel_desktop {

// Looks for ".env" in start, then in each parent up to the root, and reads
// the first one found into the environment. Variables that the environment
// already holds (with a UTF-8 value) are kept. Lines:
//   NAME=value            unquoted: trimmed; " #..." after it is a comment
//   export NAME=value     the "export " prefix is allowed
//   NAME='value'          taken literally
//   NAME="value"          with the escapes \n \r \t \" \\ \$
//   # comment, or empty   skipped
// A malformed line stops the reading; variables before it stay set.
//
// A file that another user could have written (group- or world-writable, or
// owned by neither the current user nor root) is not read, and the search
// ends there: a shared or foreign folder must not be able to set keys, the
// data root or the user id. Missing or unreadable files are ignored silently.
//
// Returns the file that was read, if any.
std::optional<std::filesystem::path> load_dotenv(std::filesystem::path start);

}  // namespace orvel_desktop
