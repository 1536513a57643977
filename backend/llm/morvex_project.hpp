#pragma once

// The project folder ".morvex" inside each of a user's project roots: the
// experience folders, the project configuration project.json (detected from
// the project's own files when none is there) and the folder map.
//
// A project.json may come with the project itself (a cloned repository), so
// its commands are never trusted for what it says: the commands of a file
// count only when the user confirmed that exact file, or when this system
// wrote it from its own detection (see project_config_trust).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace orvel_backend::services::morvex_project {

struct ProjectConfig {
    std::optional<std::string> name;
    std::optional<std::string> language;
    std::vector<std::string> frameworks;
    std::vector<std::string> build_commands;
    std::vector<std::string> test_commands;
    std::vector<std::string> verify_commands;
    std::map<std::string, std::string> conventions;

    bool operator==(const ProjectConfig&) const = default;
};
MORVEX_RECORD(ProjectConfig);

// ".morvex/project.json" below the root, and its siblings.
std::filesystem::path project_folder(const std::filesystem::path& root);
std::filesystem::path config_path(const std::filesystem::path& root);
std::filesystem::path folder_map_path(const std::filesystem::path& root);

// The file text read as a configuration; an internal error "Failed to parse
// config: " and the reader's message (naming the key) when it does not fit.
Result<ProjectConfig> parse_project_config(std::string_view text);
// The written form: the seven keys in order, two-space indent, null for an
// absent name or language, no newline at the end.
std::string serialize_project_config(const ProjectConfig& config);

// Creates .morvex/experiences/errors and .morvex/experiences/practices.
Result<void> ensure_project_dirs(const std::filesystem::path& root);
// None when project.json is missing or unreadable (not UTF-8 included).
Result<std::optional<ProjectConfig>> load_project_config(const std::filesystem::path& root);
// What the project's own files say: language markers, build files and the
// indentation of its settings files or first Rust/TypeScript source file.
ProjectConfig detect_project_config(const std::filesystem::path& root);
Result<void> write_project_config(const std::filesystem::path& root, const ProjectConfig& config);

// A Markdown map of the root's folders and files, two levels deep, hidden
// entries and dependency folders left out.
Result<std::string> folder_map(const std::filesystem::path& root);

// What preparing one root did. `written_config` holds the text of a
// project.json written from detection; none when a parsable file was left
// (or the write failed).
struct PreparedRoot {
    std::optional<std::string> written_config;
};

// Gives an existing root its project folder: the experience folders, a
// detected project.json unless a parsable one is there (an unparsable one is
// replaced), and a folder map unless one is there. Failures along the way
// are skipped, as the next save of the roots tries again.
PreparedRoot prepare_project_folder(const std::filesystem::path& root);

// The block the agent is shown for the project: a heading and one line per
// field that holds something, conventions in key order.
std::string project_config_prompt_block(const ProjectConfig& config);

}  // namespace orvel_backend::services::morvex_project
