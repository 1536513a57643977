#pragma once

// The project map: `folder_structure.md` in the `.morvex` folder of a
// conversation's project root (its first write root), listing the source
// files with their sizes and a few declaration and import lines each. The
// file is rendered again when missing or older than an hour, and every model
// call gets a synthetic "project_structure" tool call and result that tell
// the model where the file lies (the map itself is not put into the
// messages).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/context_assembly.hpp"
#include "core/result.hpp"

namespace orvel_backend::agent::project_map {

inline constexpr std::size_t kMaxFilesCollected = 200;  // tested before each folder is listed
inline constexpr std::size_t kMaxFolderDepth = 4;
inline constexpr std::uintmax_t kMaxSummarisedFileBytes = 524'287;
inline constexpr std::size_t kSymbolLinesPerFile = 10;
inline constexpr std::size_t kImportNamesPerFile = 8;
inline constexpr std::size_t kMaxMapBytes = 8192;
inline constexpr std::chrono::seconds kMapFreshFor{3600};
inline constexpr std::string_view kNoteIdPrefix = "proj_map_";
inline constexpr std::string_view kNoteToolName = "project_structure";

// The map text of `root`, used as passed. Never fails: what cannot be read is
// left out, at worst leaving the header alone. Links are followed only while
// their target stays inside the root, and each folder is listed once.
std::string render_tree(const std::filesystem::path& root);

// `<root>/.morvex/folder_structure.md`, formed without resolving the root.
std::filesystem::path map_file_of(const std::filesystem::path& root);

// Renders and writes the map of `root` (atomically: a temporary file renamed
// into place) when it is missing, older than kMapFreshFor or dated in the
// future; a fresh file is kept. `now` is the clock reading the test uses.
// Fails with "Failed to create .morvex: ..." or "Failed to write
// folder_structure.md: ...".
Result<void> refresh_map_file(
    const std::filesystem::path& root,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The note that points the model to the map file of `root`.
std::string note_text(const std::filesystem::path& root);

// Refreshes the map of the first write root when stale, then inserts the
// assistant tool call and the user tool result sharing a new "proj_map_" id
// at the front of the messages (behind the summary message when one is
// sent), with absent iterations. No write root, or a first root that does
// not exist, changes nothing. On failure the messages are left as they were;
// the agent loop logs the failure and sends the call without the note.
Result<void> build_project_map(const std::vector<std::filesystem::path>& write_roots,
                               context_assembly::AssembledContext& context);

}  // namespace orvel_backend::agent::project_map
