#include "agent/project_map.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "agent/code_outline.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "files/file_roots.hpp"

namespace orvel_backend::agent::project_map {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFoldersNotEntered[] = {
    ".git",        ".svn",        "node_modules", "target",      "dist",          "build",
    "__pycache__", ".svelte-kit", ".next",        ".nuxt",       ".cache",        "vendor",
    ".zig-cache",  ".venv",       "venv",         ".env",        ".gradle",       "bower_components",
    "Pods",        ".build",      "DerivedData",  ".mypy_cache", ".pytest_cache", ".eggs",
    "eggs",        ".tox",
};

constexpr std::string_view kListedExtensions[] = {
    "c",   "h",   "rs",  "ts",  "js",  "py",   "go",   "rb",   "kt",   "md",   "tsx",   "jsx",
    "cpp", "hpp", "zig", "yml", "css", "java", "toml", "json", "yaml", "scss", "swift", "svelte",
};

constexpr std::string_view kTruncationNotice = "\n... (truncated)\n";

struct TreeFileEntry {
    stdfs::path path;
    std::uintmax_t size = 0;
    std::vector<std::string> symbols;
    std::vector<std::string> imports;
};

// A name that is not UTF-8 counts as empty.
std::string utf8_name(const stdfs::path& name) {
    const auto& native = name.native();
    return text::is_valid_utf8(native) ? native : std::string();
}

// ".env" has none; "types.d.ts" has "ts".
std::optional<std::string_view> extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

std::string size_text(std::uintmax_t size) {
    return size <= 1024 ? fmt::format("{}B", size) : fmt::format("{}KB", size / 1024);
}

std::size_t component_count(const stdfs::path& path) {
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

std::string display(const stdfs::path& path) {
    return text::to_utf8_lossy(path.native());
}

class TreeWalk {
public:
    explicit TreeWalk(const stdfs::path& root) : root_(root) {
        std::error_code error;
        canonical_root_ = stdfs::canonical(root, error);
        if (error) return;
        record_visit(canonical_root_);
        stack_.push_back({root, 0});
    }

    std::vector<TreeFileEntry> run() {
        while (!stack_.empty()) {
            auto [folder, depth] = std::move(stack_.back());
            stack_.pop_back();
            if (files_.size() >= kMaxFilesCollected) break;
            if (depth > kMaxFolderDepth) continue;
            list(folder, depth);
        }
        std::ranges::stable_sort(files_, {}, &TreeFileEntry::path);
        return std::move(files_);
    }

private:
    struct Pending {
        stdfs::path folder;
        std::size_t depth;
    };

    // Folders are identified by device and inode, so a link loop ends and a
    // folder reached through a link and by its own path is listed once.
    bool record_visit(const stdfs::path& folder) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return false;
        return visited_.emplace(info.st_dev, info.st_ino).second;
    }

    // The map is read by the model: a link is followed only while its target
    // stays inside the project root.
    bool stays_inside(const stdfs::directory_entry& entry, std::error_code& error) const {
        if (!entry.is_symlink(error)) return true;
        auto target = stdfs::canonical(entry.path(), error);
        return !error && services::file_roots::is_within_roots(target, {canonical_root_});
    }

    void list(const stdfs::path& folder, std::size_t depth) {
        std::error_code error;
        stdfs::directory_iterator listing(folder, error);
        if (error) return;
        std::vector<Pending> subfolders;
        for (; !error && listing != stdfs::directory_iterator(); listing.increment(error))
            visit(*listing, depth, subfolders);
        for (auto& subfolder : subfolders) stack_.push_back(std::move(subfolder));
    }

    void visit(const stdfs::directory_entry& entry, std::size_t depth, std::vector<Pending>& subfolders) {
        auto name = utf8_name(entry.path().filename());
        if (!name.empty() && name.starts_with('.') && name != ".env") return;
        std::error_code error;
        if (!stays_inside(entry, error)) return;
        if (entry.is_directory(error)) {
            if (contains(kFoldersNotEntered, name)) return;
            if (record_visit(entry.path())) subfolders.push_back({entry.path(), depth + 1});
            return;
        }
        if (!entry.is_regular_file(error)) return;
        auto extension = extension_of(name);
        if (!extension || !contains(kListedExtensions, *extension)) return;
        auto size = stdfs::file_size(entry.path(), error);
        if (error) return;
        TreeFileEntry file{entry.path(), size, {}, {}};
        if (size <= kMaxSummarisedFileBytes) summarise(file, *extension);
        files_.push_back(std::move(file));
    }

    static void summarise(TreeFileEntry& file, std::string_view extension) {
        auto bytes = orvel_backend::fs::read_file(file.path);
        auto summary =
            code_outline::outline_symbols(text::to_utf8_lossy(bytes ? *bytes : std::string()), extension);
        auto first = [](std::vector<std::string>& lines, std::size_t count) {
            if (lines.size() > count) lines.resize(count);
            return std::move(lines);
        };
        file.symbols = first(summary.symbols, kSymbolLinesPerFile);
        file.imports = first(summary.imports, kImportNamesPerFile);
    }

    const stdfs::path& root_;
    stdfs::path canonical_root_;
    std::vector<Pending> stack_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::vector<TreeFileEntry> files_;
};

std::string indent(std::size_t levels) {
    return std::string(2 * levels, ' ');
}

std::string layout(const stdfs::path& root, const std::vector<TreeFileEntry>& files) {
    std::string out =
        fmt::format("📁 Project Map\n   Root: {}\n   Files: {} shown\n\n", display(root), files.size());
    const auto root_components = component_count(root);
    std::optional<stdfs::path> previous_parent;
    for (const auto& file : files) {
        auto parent = file.path.parent_path();
        std::vector<stdfs::path> relative(
            std::next(file.path.begin(), static_cast<std::ptrdiff_t>(root_components)), file.path.end());
        if (parent != previous_parent) {
            stdfs::path folder;
            for (std::size_t i = 0; i + 1 < relative.size(); ++i) folder /= relative[i];
            out += folder.empty() ? "/\n" : "  " + display(folder) + "/\n";
            previous_parent = parent;
        }
        const auto depth = relative.size();
        out += indent(depth + 1) + display(file.path.filename()) + "  (" + size_text(file.size) + ")\n";
        for (const auto& symbol : file.symbols) out += indent(depth + 2) + symbol + "\n";
        if (!file.imports.empty())
            out += indent(depth + 2) + "deps: " + fmt::format("{}", fmt::join(file.imports, ", ")) + "\n";
    }
    if (out.size() > kMaxMapBytes) {
        out = std::string(text::truncate_utf8(out, kMaxMapBytes)).append(kTruncationNotice);
    }
    return out;
}

bool is_fresh(const stdfs::path& map_file, stdfs::file_time_type now) {
    std::error_code error;
    auto modified = stdfs::last_write_time(map_file, error);
    return !error && modified <= now && now - modified <= kMapFreshFor;
}

// The project folder must stay inside the root: a `.morvex` link that leads
// elsewhere would make the map land outside the granted folder.
Result<void> make_project_folder(const stdfs::path& root) {
    const auto folder = root / ".morvex";
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (!error && !stdfs::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        return std::unexpected(
            AppError::internal("Failed to create .morvex: " + orvel_backend::fs::io_error_text(error)));
    auto canonical_root = stdfs::canonical(root, error);
    auto canonical_folder = error ? stdfs::path() : stdfs::canonical(folder, error);
    if (error || !services::file_roots::is_within_roots(canonical_folder, {canonical_root}))
        return std::unexpected(
            AppError::internal("Failed to create .morvex: it leads out of the project folder"));
    return {};
}

}  // namespace

std::string render_tree(const stdfs::path& root) {
    return layout(root, TreeWalk(root).run());
}

stdfs::path map_file_of(const stdfs::path& root) {
    return root / ".morvex" / "folder_structure.md";
}

Result<void> refresh_map_file(const stdfs::path& root, stdfs::file_time_type now) {
    const auto map_file = map_file_of(root);
    if (is_fresh(map_file, now)) return {};
    TRY(make_project_folder(root));
    auto written = orvel_backend::fs::write_file_atomically(map_file, render_tree(root),
                                                            orvel_backend::fs::WriteMode::Replace);
    if (!written)
        return std::unexpected(AppError::internal("Failed to write folder_structure.md: " +
                                                  orvel_backend::fs::io_error_text(written.error().error)));
    return {};
}

std::string note_text(const stdfs::path& root) {
    return "📁 Project structure saved to `" + display(map_file_of(root)) +
           "`. Read it with `read_file` when needed.\nAuto-refreshed hourly from the project root.";
}

Result<void> build_project_map(const std::vector<stdfs::path>& write_roots,
                               context_assembly::AssembledContext& context) {
    if (write_roots.empty()) return {};
    const stdfs::path root = write_roots.front();
    std::error_code error;
    if (!stdfs::exists(root, error) || error) return {};
    TRY(refresh_map_file(root));

    auto id = std::string(kNoteIdPrefix) + Uuid::new_v4().to_string();
    llm_core::Message call{
        llm_core::Role::Assistant,
        {llm_core::ToolUseBlock{id, std::string(kNoteToolName), nlohmann::json::object()}}};
    llm_core::Message result{llm_core::Role::User,
                             {llm_core::ToolResultBlock{id, note_text(root), false, std::nullopt}}};

    auto& messages = context.messages_for_llm;
    auto& iterations = context.message_iterations;
    // Behind the summary message when one is sent.
    auto position = std::min<std::size_t>(context.summary_tokens == 0 ? 0 : 1, messages.size());
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(position),
                    {std::move(call), std::move(result)});
    iterations.resize(std::max(iterations.size(), messages.size() - 2));
    iterations.insert(iterations.begin() + static_cast<std::ptrdiff_t>(position), 2, std::nullopt);
    return {};
}

}  // namespace orvel_backend::agent::project_map
