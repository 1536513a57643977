#include "files/symbol_catalog_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "files/file_access.hpp"
#include "files/file_roots.hpp"

namespace orvel_backend::services::symbol_catalog_service {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kSupportedExtensions[] = {"rs",  "ts",  "js",  "py",   "go",    "tsx",
                                                     "jsx", "mjs", "cjs", "java", "svelte"};
constexpr std::string_view kFoldersNotEntered[] = {
    "dist",   "venv",        "Pods",        "eggs",         "build",           "target",
    "vendor", "__pycache__", "DerivedData", "node_modules", "bower_components"};

// A name that is not UTF-8 counts as empty.
std::string utf8_name(const stdfs::path& name) {
    const auto& native = name.native();
    return text::is_valid_utf8(native) ? native : std::string();
}

// The text after the last dot; empty without one.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::optional<std::string_view> stem_of(std::string_view name) {
    if (name.empty()) return std::nullopt;
    auto dot = name.rfind('.');
    return dot == 0 || dot == std::string_view::npos ? name : name.substr(0, dot);
}

class CatalogWalk {
public:
    CatalogWalk(const std::vector<stdfs::path>& roots, const Outliner& outline)
        : roots_(roots), outline_(outline) {}

    void add_start(const std::string& folder) {
        if (folder.empty() || !file_access::check_request_path(folder)) return;
        std::error_code error;
        auto canonical = stdfs::canonical(folder, error);
        if (error || !stdfs::is_directory(canonical, error) ||
            !file_roots::is_within_roots(canonical, roots_))
            return;
        // A folder named twice, or inside another one named, is read once.
        if (record_visit(canonical)) stack_.push_back(std::move(canonical));
    }

    std::vector<models::CatalogFile> run() {
        while (!stack_.empty()) {
            auto folder = std::move(stack_.back());
            stack_.pop_back();
            if (files_.size() >= kMaxFiles || symbols_ >= kSymbolBudget) continue;
            read_folder(folder);
        }
        std::ranges::stable_sort(files_, {}, &models::CatalogFile::path);
        return std::move(files_);
    }

private:
    // Folders are identified by device and inode, so a link loop ends and a
    // folder reached by a link and by its own path is read once.
    bool record_visit(const stdfs::path& folder) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return false;
        return visited_.emplace(info.st_dev, info.st_ino).second;
    }

    // A link counts only while its target stays inside the roots: a source
    // file linked from outside is not read through the catalogue.
    bool leads_inside(const stdfs::path& link, stdfs::path& target) const {
        std::error_code error;
        target = stdfs::canonical(link, error);
        return !error && file_roots::is_within_roots(target, roots_);
    }

    void read_folder(const stdfs::path& folder) {
        std::error_code error;
        stdfs::directory_iterator listing(folder, error);
        if (error) return;
        for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
            visit(*listing);
            if (files_.size() >= kMaxFiles) return;
        }
    }

    void visit(const stdfs::directory_entry& entry) {
        auto name = utf8_name(entry.path().filename());
        if (name.starts_with('.')) return;
        std::error_code error;
        bool is_link = entry.is_symlink(error);
        stdfs::path target;
        if (is_link && !leads_inside(entry.path(), target)) return;
        if (entry.is_directory(error)) {
            if (std::ranges::find(kFoldersNotEntered, name) != std::end(kFoldersNotEntered)) return;
            auto next = is_link ? target : entry.path();
            if (record_visit(next)) stack_.push_back(std::move(next));
            return;
        }
        auto extension = extension_of(name);
        if (!is_supported_extension(extension)) return;
        auto size = stdfs::file_size(entry.path(), error);
        if (error || size > kMaxFileBytes) return;
        auto bytes = orvel_backend::fs::read_file(entry.path());
        auto symbols =
            outline_(text::to_utf8_lossy(bytes ? *bytes : std::string()), extension, stem_of(name));
        if (symbols.empty()) return;
        symbols_ += symbols.size();
        files_.push_back({text::to_utf8_lossy(entry.path().native()), std::move(symbols)});
    }

    const std::vector<stdfs::path>& roots_;
    const Outliner& outline_;
    std::vector<stdfs::path> stack_;
    std::set<std::pair<dev_t, ino_t>> visited_;
    std::vector<models::CatalogFile> files_;
    std::size_t symbols_ = 0;
};

std::mutex installed_outline_mutex;
std::shared_ptr<const Outliner> installed_outline;

}  // namespace

bool is_supported_extension(std::string_view extension) {
    return std::ranges::find(kSupportedExtensions, extension) != std::end(kSupportedExtensions);
}

std::vector<models::CatalogSymbol> built_in_outline(std::string_view text, std::string_view extension,
                                                    std::optional<std::string_view> stem) {
    std::shared_ptr<const Outliner> outline;
    {
        std::lock_guard lock(installed_outline_mutex);
        outline = installed_outline;
    }
    return outline && *outline ? (*outline)(text, extension, stem) : std::vector<models::CatalogSymbol>{};
}

void set_built_in_outline(Outliner outline) {
    auto installed = std::make_shared<const Outliner>(std::move(outline));
    std::lock_guard lock(installed_outline_mutex);
    installed_outline = std::move(installed);
}

std::vector<models::CatalogFile> build_catalog(const std::vector<stdfs::path>& roots,
                                               const std::vector<std::string>& folders,
                                               const Outliner& outline) {
    CatalogWalk walk(roots, outline);
    for (const auto& folder : folders) walk.add_start(folder);
    return walk.run();
}

}  // namespace orvel_backend::services::symbol_catalog_service
