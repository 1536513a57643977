#pragma once

// The desktop's trash (the freedesktop.org Trash layout in the user's data
// folder), so that a deletion from the interface can be undone from the file
// manager.

#include <filesystem>

namespace orvel_backend::services::trash {

// Moves the file or folder, whole, into the home trash and records where it
// came from. False when the trash refuses it: no data folder is known
// (neither XDG_DATA_HOME nor HOME), the trash cannot be made, or the item
// lies on another file system than the trash (a move there would be a copy).
// A refused item is left where it was.
bool move_to_trash(const std::filesystem::path& canonical);

}  // namespace orvel_backend::services::trash
