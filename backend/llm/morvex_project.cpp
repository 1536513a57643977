#include "llm/morvex_project.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "core/text.hpp"

namespace orvel_backend::services::morvex_project {

MORVEX_RECORD_FIELDS(ProjectConfig, optional("name", &R::name), optional("language", &R::language),
                     required("frameworks", &R::frameworks), required("build_commands", &R::build_commands),
                     required("test_commands", &R::test_commands),
                     required("verify_commands", &R::verify_commands),
                     required("conventions", &R::conventions))

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "morvex_project";

struct LanguageMarker {
    std::string_view language;
    std::vector<std::string_view> files;
};

// Every matching row overwrites the one before: a folder with Cargo.toml and
// package.json is a TypeScript project.
const std::array<LanguageMarker, 9> kLanguageMarkers = {{
    {"Rust", {"Cargo.toml"}},
    {"TypeScript", {"tsconfig.json", "package.json"}},
    {"Python", {"setup.py", "pyproject.toml", "requirements.txt"}},
    {"Go", {"go.mod"}},
    {"Ruby", {"Gemfile"}},
    {"Java", {"pom.xml", "build.gradle"}},
    {"Swift", {"Package.swift"}},
    {"Zig", {"build.zig"}},
    {"Elixir", {"mix.exs"}},
}};

struct BuildFile {
    std::string_view file;
    std::vector<std::string_view> frameworks;
    std::vector<std::string_view> build;
    std::vector<std::string_view> test;
    std::vector<std::string_view> verify;
};

const std::array<BuildFile, 3> kBuildFiles = {{
    {"Cargo.toml", {"Cargo"}, {"cargo build"}, {"cargo test"}, {"cargo check 2>&1"}},
    {"package.json",
     {"Node.js"},
     {"pnpm build", "npm run build"},
     {"pnpm test", "npm test"},
     {"pnpm run check 2>&1", "npx tsc --noEmit 2>&1"}},
    {"go.mod", {}, {"go build"}, {"go test ./..."}, {"go vet ./..."}},
}};

constexpr std::array<std::string_view, 4> kIndentConfigFiles = {".editorconfig", ".rustfmt.toml",
                                                                "rustfmt.toml", ".prettierrc"};
constexpr std::array<std::string_view, 2> kTabPatterns = {"indent_style = tab", "use_tabs = true"};
constexpr std::array<std::string_view, 2> kSpacePatterns = {"indent_style = space", "tab_spaces = 4"};

// Folders a map of the project would only drown in.
constexpr std::array<std::string_view, 6> kUnmappedFolders = {"node_modules", "target", "dist",
                                                              "build",        "vendor", "__pycache__"};
constexpr std::size_t kMapDepth = 2;
constexpr std::size_t kMapEntries = 400;

bool path_exists(const stdfs::path& path) {
    std::error_code error;
    return stdfs::exists(path, error);
}

void append(std::vector<std::string>& list, const std::vector<std::string_view>& values) {
    list.insert(list.end(), values.begin(), values.end());
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& patterns) {
    return std::ranges::any_of(patterns, [&](auto pattern) { return text.find(pattern) != text.npos; });
}

std::optional<std::string> indentation_from_settings(const stdfs::path& root) {
    for (auto name : kIndentConfigFiles) {
        auto text = fs::read_text_file(root / name);
        if (!text) continue;
        // The first readable file decides alone.
        if (contains_any(*text, kTabPatterns)) return "tabs";
        if (contains_any(*text, kSpacePatterns)) return "spaces";
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> indentation_from_source(const stdfs::path& root) {
    std::error_code error;
    stdfs::directory_iterator entries(root, error);
    if (error) return std::nullopt;
    for (auto it = entries; it != stdfs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        auto extension = it->path().extension().string();
        if (extension != ".rs" && extension != ".ts") continue;
        auto text = fs::read_text_file(it->path());
        if (!text) return std::nullopt;
        return text->find('\t') != std::string::npos ? "tabs" : "spaces";
    }
    return std::nullopt;
}

std::optional<std::string> name_of(const stdfs::path& root) {
    auto trimmed = root;
    if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path())
        trimmed = trimmed.parent_path();
    auto name = trimmed.filename().string();
    if (name.empty() || name == "/" || !text::is_valid_utf8(name)) return std::nullopt;
    return name;
}

bool is_mapped(const stdfs::directory_entry& entry) {
    auto name = entry.path().filename().string();
    if (name.starts_with('.')) return false;
    return std::ranges::find(kUnmappedFolders, name) == kUnmappedFolders.end();
}

void map_folder(const stdfs::path& folder, std::size_t depth, std::string& out, std::size_t& count) {
    std::error_code error;
    std::vector<stdfs::directory_entry> entries;
    for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (is_mapped(*it)) entries.push_back(*it);
    std::ranges::sort(entries, {}, [](const auto& entry) { return entry.path().filename(); });
    for (const auto& entry : entries) {
        if (++count > kMapEntries) return;
        bool is_folder = entry.is_directory(error);
        out += fmt::format("{}- {}{}\n", std::string(depth * 2, ' '), entry.path().filename().string(),
                           is_folder ? "/" : "");
        if (is_folder && depth + 1 < kMapDepth) map_folder(entry.path(), depth + 1, out, count);
    }
}

bool write_text(const stdfs::path& target, std::string_view text) {
    auto mode = path_exists(target) ? fs::WriteMode::Replace : fs::WriteMode::CreateNew;
    return fs::write_file_atomically(target, text, mode).has_value();
}

}  // namespace

stdfs::path project_folder(const stdfs::path& root) {
    return root / ".morvex";
}
stdfs::path config_path(const stdfs::path& root) {
    return project_folder(root) / "project.json";
}
stdfs::path folder_map_path(const stdfs::path& root) {
    return project_folder(root) / "folder_structure.md";
}

Result<ProjectConfig> parse_project_config(std::string_view text) {
    auto config = record::read<ProjectConfig>(text);
    if (!config)
        return std::unexpected(AppError::internal("Failed to parse config: " + config.error().message()));
    return std::move(*config);
}

std::string serialize_project_config(const ProjectConfig& config) {
    nlohmann::ordered_json object;
    object["name"] = config.name ? nlohmann::ordered_json(*config.name) : nullptr;
    object["language"] = config.language ? nlohmann::ordered_json(*config.language) : nullptr;
    object["frameworks"] = config.frameworks;
    object["build_commands"] = config.build_commands;
    object["test_commands"] = config.test_commands;
    object["verify_commands"] = config.verify_commands;
    object["conventions"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : config.conventions) object["conventions"][key] = value;
    return object.dump(2);
}

Result<void> ensure_project_dirs(const stdfs::path& root) {
    auto experiences = project_folder(root) / "experiences";
    for (auto leaf : {"errors", "practices"}) {
        std::error_code error;
        stdfs::create_directories(experiences / leaf, error);
        if (error)
            return std::unexpected(
                AppError::internal("Failed to create .morvex dirs: " + fs::io_error_text(error)));
    }
    return {};
}

Result<std::optional<ProjectConfig>> load_project_config(const stdfs::path& root) {
    auto text = fs::read_text_file(config_path(root));
    if (!text) return std::optional<ProjectConfig>();
    return std::optional(TRY(parse_project_config(*text)));
}

ProjectConfig detect_project_config(const stdfs::path& root) {
    ProjectConfig config;
    config.name = name_of(root);
    for (const auto& marker : kLanguageMarkers)
        if (std::ranges::any_of(marker.files, [&](auto file) { return path_exists(root / file); }))
            config.language = std::string(marker.language);
    for (const auto& build : kBuildFiles) {
        if (!path_exists(root / build.file)) continue;
        append(config.frameworks, build.frameworks);
        append(config.build_commands, build.build);
        append(config.test_commands, build.test);
        append(config.verify_commands, build.verify);
    }
    auto indentation = indentation_from_settings(root);
    if (!indentation) indentation = indentation_from_source(root);
    if (indentation) config.conventions["indentation"] = *indentation;
    return config;
}

Result<void> write_project_config(const stdfs::path& root, const ProjectConfig& config) {
    auto target = config_path(root);
    auto written =
        fs::write_file_atomically(target, serialize_project_config(config),
                                  path_exists(target) ? fs::WriteMode::Replace : fs::WriteMode::CreateNew);
    if (!written)
        return std::unexpected(
            AppError::internal("Failed to write config: " + fs::io_error_text(written.error().error)));
    return {};
}

Result<std::string> folder_map(const stdfs::path& root) {
    std::error_code error;
    if (!stdfs::is_directory(root, error))
        return std::unexpected(AppError::internal(fmt::format("Not a folder: {}", root.string())));
    std::string out = fmt::format("# {}\n\n", name_of(root).value_or(root.string()));
    std::size_t count = 0;
    map_folder(root, 0, out, count);
    if (count > kMapEntries) out += "- ...\n";
    return out;
}

PreparedRoot prepare_project_folder(const stdfs::path& root) {
    PreparedRoot prepared;
    if (!path_exists(root)) return prepared;
    (void)ensure_project_dirs(root);
    auto existing = load_project_config(root);
    if (!existing || !*existing) {
        auto text = serialize_project_config(detect_project_config(root));
        if (write_text(config_path(root), text)) prepared.written_config = std::move(text);
    }
    if (path_exists(folder_map_path(root))) return prepared;
    auto map = folder_map(root);
    if (map)
        (void)write_text(folder_map_path(root), *map);
    else
        log::emit(log::Level::Warn, kLogTarget, "failed to generate folder_structure.md",
                  {{.name = "error", .value = map.error().message()}});
    return prepared;
}

std::string project_config_prompt_block(const ProjectConfig& config) {
    std::string block = "\xF0\x9F\x93\x8B Project Configuration\n";
    auto line = [&](std::string_view label, std::string_view value) {
        block += fmt::format("   {}: {}\n", label, value);
    };
    auto list_line = [&](std::string_view label, const std::vector<std::string>& values) {
        if (!values.empty()) line(label, fmt::format("{}", fmt::join(values, ", ")));
    };
    if (config.name) line("Name", *config.name);
    if (config.language) line("Language", *config.language);
    list_line("Frameworks", config.frameworks);
    list_line("Build", config.build_commands);
    list_line("Test", config.test_commands);
    list_line("Verify", config.verify_commands);
    for (const auto& [key, value] : config.conventions)
        line("Convention", fmt::format("{} = {}", key, value));
    return block;
}

}  // namespace orvel_backend::services::morvex_project
