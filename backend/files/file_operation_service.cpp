#include "files/file_operation_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "files/file_access.hpp"
#include "files/trash.hpp"

namespace orvel_backend::services::file_operation_service {
namespace {

namespace fs = std::filesystem;
using file_access::Access;

struct Roots {
    std::vector<std::string> sent;  // as the request sent them, empty ones dropped
    std::vector<fs::path> usable;   // canonical, inside the user's grants
};

Result<Roots> request_roots(const db::Pool& pool, UserId user, Access access,
                            const std::vector<std::string>& sent) {
    Roots roots;
    for (const auto& root : sent)
        if (!root.empty()) roots.sent.push_back(root);
    roots.usable = TRY(file_access::effective_roots(pool, user, access, roots.sent));
    return roots;
}

std::string as_text(const fs::path& path) {
    return text::to_utf8_lossy(path.native());
}

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::expected<struct stat, std::error_code> own_metadata(const fs::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) return std::unexpected(last_error());
    return metadata;
}

AppError internal(std::string_view message, const fs::path& path, const std::error_code& error) {
    return AppError::internal(
        fmt::format(fmt::runtime(message), as_text(path), orvel_backend::fs::io_error_text(error)));
}

Result<struct stat> stat_canonical(const fs::path& canonical) {
    auto metadata = own_metadata(canonical);
    if (!metadata) return std::unexpected(internal("Cannot stat {}: {}", canonical, metadata.error()));
    return *metadata;
}

AppError content_too_large(std::size_t size) {
    return AppError::bad_request(
        fmt::format("Content too large: {} bytes (max {} bytes).", size, kMaxContentBytes));
}

// What a request names as a new entry: the folder it goes into and its name,
// read as written (a trailing separator and "." parts do not count).
struct NewEntry {
    std::optional<fs::path> parent;  // none for "" and for "/"
    std::optional<fs::path> name;    // none when the last part is "." or ".."
};

NewEntry split_new_entry(std::string_view sent) {
    std::vector<fs::path> parts;
    for (const auto& part : fs::path(sent)) {
        if (part.empty() || (part == "." && !parts.empty())) continue;
        parts.push_back(part);
    }
    if (parts.empty() || parts.back() == "/") return {};
    NewEntry entry;
    entry.parent.emplace();
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) *entry.parent /= parts[index];
    if (parts.back() != "." && parts.back() != "..") entry.name = parts.back();
    return entry;
}

// The folder a new entry goes into, canonical and inside the roots, joined
// with the entry's name. Nothing on disk changes.
Result<fs::path> locate_new_entry(std::string_view sent, const std::vector<fs::path>& roots,
                                  std::string_view no_name_message) {
    TRY(file_access::check_request_path(sent));
    auto entry = split_new_entry(sent);
    if (!entry.parent)
        return std::unexpected(
            AppError::bad_request(fmt::format("Path has no parent: {}", text::to_utf8_lossy(sent))));
    char resolved[PATH_MAX];
    if (::realpath(entry.parent->c_str(), resolved) == nullptr)
        return std::unexpected(
            AppError::bad_request(fmt::format("Parent directory not found ({}): {}", as_text(*entry.parent),
                                              orvel_backend::fs::io_error_text(last_error()))));
    auto parent = TRY(file_access::resolve_existing(resolved, roots, "Parent directory not found: {}"));
    if (!entry.name)
        return std::unexpected(
            AppError::bad_request(fmt::format(fmt::runtime(no_name_message), text::to_utf8_lossy(sent))));
    return parent / *entry.name;
}

struct Window {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool truncated = false;
};

std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
    return right > std::numeric_limits<std::uint64_t>::max() - left
               ? std::numeric_limits<std::uint64_t>::max()
               : left + right;
}

Window line_window(std::uint64_t total, std::optional<std::uint64_t> offset,
                   std::optional<std::uint64_t> limit) {
    Window window;
    if (offset) window.start = std::min(*offset == 0 ? 0 : *offset - 1, total);
    auto count = limit.value_or(total);
    if (count == 0) count = 1;
    auto stop = saturating_add(window.start, count);
    window.end = std::min(total, stop);
    window.truncated = stop < total;
    return window;
}

// The byte offsets where each line starts, and the text's end.
std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    std::size_t start = 0;
    while (start < text.size()) {
        starts.push_back(start);
        auto feed = text.find('\n', start);
        start = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::uint64_t count_lines(std::string_view text) {
    auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

Result<std::vector<models::DirectoryEntry>> read_directory(const fs::path& canonical, bool include_hidden) {
    DIR* folder = ::opendir(canonical.c_str());
    if (!folder) return std::unexpected(internal("Cannot read directory {}: {}", canonical, last_error()));
    int folder_fd = ::dirfd(folder);
    auto folder_text = as_text(canonical);
    std::vector<models::DirectoryEntry> entries;
    // An error while reading the next entry ends the listing with what was
    // gathered; readdir reports it only through errno, and no entry then.
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!include_hidden && name.front() == '.') continue;
        struct stat metadata {};
        if (::fstatat(folder_fd, entry->d_name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool is_dir = S_ISDIR(metadata.st_mode);
        auto name_text = text::to_utf8_lossy(name);
        auto path_text = folder_text;
        if (path_text.empty() || path_text.back() != '/') path_text += '/';
        path_text += name_text;
        entries.push_back(models::DirectoryEntry{
            .name = std::move(name_text),
            .path = std::move(path_text),
            .is_dir = is_dir,
            .size = is_dir ? std::nullopt
                           : std::optional<std::uint64_t>(static_cast<std::uint64_t>(metadata.st_size)),
        });
    }
    ::closedir(folder);
    // Names are distinct within a folder, except where two names that are
    // not UTF-8 become the same text; a stable sort keeps those in place.
    std::ranges::stable_sort(entries,
                             [](const models::DirectoryEntry& left, const models::DirectoryEntry& right) {
                                 if (left.is_dir != right.is_dir) return left.is_dir;
                                 return left.name < right.name;
                             });
    return entries;
}

Result<models::ListDirectoryResponse> list_directory(const db::Pool& pool, UserId user,
                                                     const models::ListDirectoryRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Read, request.roots));
    std::string target;
    if (request.path && !request.path->empty()) {
        target = *request.path;
    } else {
        target = roots.sent.empty() ? roots.usable.front().string() : roots.sent.front();
    }
    auto canonical = TRY(file_access::resolve_existing(target, roots.usable, "Directory not found: {}"));
    auto metadata = TRY(stat_canonical(canonical));
    if (!S_ISDIR(metadata.st_mode))
        return std::unexpected(
            AppError::bad_request(fmt::format("Path is not a directory: {}", as_text(canonical))));

    auto limit = std::clamp<std::uint64_t>(request.limit.value_or(kDefaultListLimit), 1, kMaxListLimit);
    auto entries = TRY(read_directory(canonical, request.include_hidden));
    models::ListDirectoryResponse response;
    response.path = as_text(canonical);
    response.total_entries = entries.size();
    response.truncated = entries.size() > limit;
    if (response.truncated) entries.resize(limit);
    response.entries = std::move(entries);
    // The roots as sent; a request that named none worked with every grant.
    if (roots.sent.empty()) {
        for (const auto& root : roots.usable) response.roots.push_back(as_text(root));
    } else {
        response.roots = std::move(roots.sent);
    }
    return response;
}

Result<models::ReadFileResponse> read_file(const db::Pool& pool, UserId user,
                                           const models::ReadFileRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Read, request.roots));
    auto canonical = TRY(file_access::resolve_existing(request.path, roots.usable, "File not found: {}"));
    auto metadata = TRY(stat_canonical(canonical));
    if (S_ISDIR(metadata.st_mode))
        return std::unexpected(
            AppError::bad_request(fmt::format("Path is a directory, not a file: {}", as_text(canonical))));
    auto size = static_cast<std::uint64_t>(metadata.st_size);
    if (size > kMaxContentBytes)
        return std::unexpected(AppError::bad_request(fmt::format(
            "File too large: {} bytes (max {} bytes). Use offset/limit to page.", size, kMaxContentBytes)));
    // Bounded even when the file grew since its size was read.
    auto bytes = orvel_backend::fs::read_file_prefix(canonical, kMaxContentBytes);
    if (!bytes) return std::unexpected(internal("Failed to read {}: {}", canonical, bytes.error()));
    if (std::string_view(*bytes).substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos)
        return std::unexpected(
            AppError::bad_request(fmt::format("File appears to be binary: {}", as_text(canonical))));

    auto decoded = text::to_utf8_lossy(*bytes);
    auto starts = line_starts(decoded);
    std::uint64_t total = starts.size() - 1;
    auto window = line_window(total, request.offset, request.limit);
    models::ReadFileResponse response;
    response.path = as_text(canonical);
    response.size = size;
    response.total_lines = total;
    response.offset = window.start + 1;
    response.limit = window.end - window.start;
    response.content = decoded.substr(starts[window.start], starts[window.end] - starts[window.start]);
    response.truncated = window.truncated;
    return response;
}

Result<models::WriteFileResponse> write_file(const db::Pool& pool, UserId user,
                                             const models::WriteFileRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Write, request.roots));
    if (request.content.size() > kMaxContentBytes)
        return std::unexpected(content_too_large(request.content.size()));
    auto canonical = TRY(file_access::resolve_existing(request.path, roots.usable, "File not found: {}"));
    auto metadata = TRY(stat_canonical(canonical));
    if (S_ISDIR(metadata.st_mode))
        return std::unexpected(
            AppError::bad_request(fmt::format("Path is a directory, not a file: {}", as_text(canonical))));
    if (!canonical.has_parent_path() || canonical == canonical.root_path())
        return std::unexpected(AppError::internal(fmt::format("File has no parent: {}", as_text(canonical))));

    auto written = orvel_backend::fs::write_file_atomically(canonical, request.content,
                                                            orvel_backend::fs::WriteMode::Replace);
    if (!written) {
        const auto& failure = written.error();
        if (failure.step == orvel_backend::fs::AtomicWriteError::Step::Staging)
            return std::unexpected(internal("Failed to stage {}: {}", failure.temporary, failure.error));
        return std::unexpected(internal("Failed to commit write to {}: {}", canonical, failure.error));
    }
    auto after = TRY(stat_canonical(canonical));
    return models::WriteFileResponse{.path = as_text(canonical),
                                     .size = static_cast<std::uint64_t>(after.st_size),
                                     .total_lines = count_lines(request.content)};
}

Result<models::CreatedEntryResponse> create_file(const db::Pool& pool, UserId user,
                                                 const models::CreateFileRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Write, request.roots));
    if (request.content.size() > kMaxContentBytes)
        return std::unexpected(content_too_large(request.content.size()));
    // Where the entry would go is settled, and tested against the grants,
    // before anything about it is revealed: whether a path outside them
    // exists is none of the request's business.
    auto target = TRY(locate_new_entry(request.path, roots.usable, "Path has no filename: {}"));
    auto created = orvel_backend::fs::write_file_atomically(target, request.content,
                                                            orvel_backend::fs::WriteMode::CreateNew);
    if (!created) {
        if (created.error().error == std::errc::file_exists)
            return std::unexpected(AppError::bad_request(
                fmt::format("A file already exists at {}.", text::to_utf8_lossy(request.path))));
        return std::unexpected(internal("Failed to create {}: {}", target, created.error().error));
    }
    return models::CreatedEntryResponse{.path = as_text(target), .is_dir = false};
}

Result<models::CreatedEntryResponse> create_folder(const db::Pool& pool, UserId user,
                                                   const models::CreateFolderRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Write, request.roots));
    auto target = TRY(locate_new_entry(request.path, roots.usable, "Path has no name: {}"));
    if (::mkdir(target.c_str(), 0777) != 0) {
        auto error = last_error();
        if (error == std::errc::file_exists)
            return std::unexpected(AppError::bad_request(
                fmt::format("A file or folder already exists at {}.", text::to_utf8_lossy(request.path))));
        return std::unexpected(internal("Failed to create directory {}: {}", target, error));
    }
    return models::CreatedEntryResponse{.path = as_text(target), .is_dir = true};
}

Result<models::DeleteResponse> delete_path(const db::Pool& pool, UserId user,
                                           const models::DeleteRequest& request) {
    auto roots = TRY(request_roots(pool, user, Access::Write, request.roots));
    auto canonical = TRY(file_access::resolve_existing(request.path, roots.usable, "Path not found: {}"));
    if (canonical == canonical.root_path())
        return std::unexpected(AppError::bad_request(
            fmt::format("The root of the file system cannot be deleted: {}", as_text(canonical))));
    auto metadata = TRY(stat_canonical(canonical));
    bool is_dir = S_ISDIR(metadata.st_mode);
    bool is_trashed = trash::move_to_trash(canonical);
    if (!is_trashed) {
        // Links inside a folder are removed, never followed.
        std::error_code error;
        if (is_dir) {
            fs::remove_all(canonical, error);
        } else {
            fs::remove(canonical, error);
        }
        if (error) return std::unexpected(internal("Failed to delete {}: {}", canonical, error));
    }
    return models::DeleteResponse{.path = as_text(canonical), .is_dir = is_dir, .trashed = is_trashed};
}

}  // namespace orvel_backend::services::file_operation_service
