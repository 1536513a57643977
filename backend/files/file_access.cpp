#include "files/file_access.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "files/file_roots.hpp"

namespace orvel_backend::services::file_access {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutsideGrantsMessage = "Root outside the folders granted in Settings: {}";
constexpr std::string_view kOutsideRootsMessage = "Path outside allowed roots: {}";
// The kernel gives up after 40 links in one lookup; a chain we follow by
// hand stops at the same depth.
constexpr int kMaxLinkHops = 40;

bool is_not_found(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::string cannot_access(std::string_view sent, const std::error_code& error) {
    return fmt::format("Cannot access {}: {}", text::to_utf8_lossy(sent), error.message());
}

// Paths in messages are shown as text: bytes that are not UTF-8 become U+FFFD.
std::string fill(std::string_view message, std::string_view value) {
    try {
        return fmt::format(fmt::runtime(message), text::to_utf8_lossy(value));
    } catch (const fmt::format_error&) {
        return std::string(message);
    }
}

// A stored TEXT[] read as JSON (NULL: nothing granted), empty entries dropped.
std::vector<fs::path> stored_paths(const nlohmann::json& stored) {
    std::vector<fs::path> paths;
    if (!stored.is_array()) return paths;
    for (const auto& entry : stored)
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty())
            paths.emplace_back(entry.get<std::string>());
    return paths;
}

void append_unique(std::vector<fs::path>& paths, fs::path path) {
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
}

Result<fs::path> within(const fs::path& canonical, const std::vector<fs::path>& roots) {
    if (!file_roots::is_within_roots(canonical, roots))
        return std::unexpected(AppError::bad_request(fill(kOutsideRootsMessage, canonical.string())));
    return canonical;
}

// Where writing to `link` would land: the link chain followed by hand, since
// a dangling link has no canonical form yet writing through it creates its
// target. Each hop's folder is canonicalised, so ".." inside a target is
// resolved against real folders.
Result<fs::path> follow_link_for_write(fs::path link, std::string_view sent) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code error;
        auto target = fs::read_symlink(link, error);
        if (error) return std::unexpected(AppError::internal(cannot_access(sent, error)));
        if (target.is_relative()) target = link.parent_path() / target;
        auto name = target.filename();
        auto folder = fs::canonical(target.parent_path(), error);
        if (error || name.empty() || name == "." || name == "..") {
            // A target naming a folder by "." or "..", or one whose folder is
            // missing: canonicalise it whole, as far as it exists.
            auto whole = fs::weakly_canonical(target, error);
            if (error) return std::unexpected(AppError::bad_request(cannot_access(sent, error)));
            return whole;
        }
        link = folder / name;
        if (!fs::is_symlink(fs::symlink_status(link, error))) return link;
    }
    return std::unexpected(AppError::bad_request(
        cannot_access(sent, std::make_error_code(std::errc::too_many_symbolic_link_levels))));
}

}  // namespace

Result<std::vector<fs::path>> granted_roots(const db::Pool& pool, UserId user, Access access) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT to_jsonb(default_fs_roots) AS read_roots, to_jsonb(default_fs_write_roots) AS write_roots "
        "FROM user_agent_defaults WHERE user_id = $1",
        user.value));
    if (!row) return std::vector<fs::path>();
    auto read_roots = stored_paths(TRY(row->opt_json("read_roots")).value_or(nullptr));
    auto write_roots = stored_paths(TRY(row->opt_json("write_roots")).value_or(nullptr));
    if (access == Access::Write) return write_roots;
    auto roots = read_roots;
    for (auto& root : write_roots)
        if (!file_roots::is_within_roots(root, read_roots)) append_unique(roots, std::move(root));
    return roots;
}

Result<std::vector<fs::path>> effective_roots(const db::Pool& pool, UserId user, Access access,
                                              const std::vector<std::string>& requested) {
    auto grants = TRY(granted_roots(pool, user, access));
    if (grants.empty()) return std::unexpected(AppError::bad_request(std::string(kNoRootsMessage)));
    std::vector<fs::path> roots;
    for (const auto& sent : requested) {
        if (sent.empty()) continue;
        TRY(check_request_path(sent));
        // A root that does not exist yet narrows as well as one that does;
        // what exists of it is resolved, links included.
        std::error_code error;
        auto canonical = fs::weakly_canonical(fs::path(sent), error);
        if (error || !canonical.is_absolute() || !file_roots::is_within_roots(canonical, grants))
            return std::unexpected(AppError::bad_request(fill(kOutsideGrantsMessage, sent)));
        append_unique(roots, std::move(canonical));
    }
    if (roots.empty()) return grants;
    return roots;
}

Result<void> check_request_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(AppError::bad_request("Path contains a NUL byte"));
    if (path.size() > kMaxPathBytes) return std::unexpected(AppError::bad_request("Path is too long"));
    bool has_parent_part = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (part.size() > kMaxPartBytes) return std::unexpected(AppError::bad_request("Path is too long"));
        if (part == "..") has_parent_part = true;
        start = end + 1;
    }
    if (has_parent_part)
        return std::unexpected(AppError::bad_request(fill("Path may not contain '..': {}", path)));
    return {};
}

Result<fs::path> resolve_existing(std::string_view path, const std::vector<fs::path>& roots,
                                  std::string_view not_found_message) {
    TRY(check_request_path(path));
    std::error_code error;
    auto canonical = path.empty() ? fs::path() : fs::canonical(fs::path(path), error);
    if (path.empty() || (error && is_not_found(error)))
        return std::unexpected(AppError::bad_request(fill(not_found_message, path)));
    if (error) return std::unexpected(AppError::internal(cannot_access(path, error)));
    return within(canonical, roots);
}

Result<fs::path> resolve_new(std::string_view path, const std::vector<fs::path>& roots) {
    TRY(check_request_path(path));
    fs::path sent(path);
    auto name = sent.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(AppError::bad_request(fill("Path has no name: {}", path)));
    std::error_code error;
    auto parent = sent.has_parent_path() ? sent.parent_path() : fs::path(".");
    auto folder = fs::canonical(parent, error);
    if (error || !fs::is_directory(folder))
        return std::unexpected(AppError::bad_request(fill("Parent folder not found: {}", parent.string())));
    auto target = folder / name;
    if (fs::is_symlink(fs::symlink_status(target, error))) target = TRY(follow_link_for_write(target, path));
    return within(target, roots);
}

Result<std::vector<std::string>> canonical_grant_list(const std::vector<std::string>& folders) {
    std::vector<std::string> canonical_folders;
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        TRY(check_request_path(folder));
        fs::path sent(folder);
        if (!sent.is_absolute())
            return std::unexpected(
                AppError::bad_request(fill("Folder must be an absolute path: {}", folder)));
        std::error_code error;
        auto canonical = fs::canonical(sent, error);
        if (error) return std::unexpected(AppError::bad_request(fill("Folder not found: {}", folder)));
        if (!fs::is_directory(canonical, error))
            return std::unexpected(AppError::bad_request(fill("Not a folder: {}", folder)));
        auto text = canonical.string();
        if (std::ranges::find(canonical_folders, text) == canonical_folders.end())
            canonical_folders.push_back(std::move(text));
    }
    return canonical_folders;
}

}  // namespace orvel_backend::services::file_access
