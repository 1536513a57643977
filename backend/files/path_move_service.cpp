#include "files/path_move_service.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "files/file_access.hpp"
#include "files/file_roots.hpp"
#include "files/uid_index_service.hpp"

namespace orvel_backend::services::path_move_service {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kLogTarget = "orvel_backend::services::path_move_service";

std::string as_text(const stdfs::path& path) {
    return text::to_utf8_lossy(path.native());
}

AppError bad_request(std::string message) {
    return AppError::bad_request(std::move(message));
}

// The destination's folder and last name the way a user means them: "." parts
// and trailing separators say nothing ("/a/b/" names b inside /a). A bare
// root or an empty path has no folder; a bare name has the empty folder.
struct Destination {
    bool has_parent = false;
    stdfs::path parent;
    stdfs::path name;
};

Destination split_destination(const std::string& to_path) {
    std::vector<stdfs::path> parts;
    for (const auto& part : stdfs::path(to_path))
        if (!part.empty() && part != ".") parts.push_back(part);
    if (parts.empty() || (parts.size() == 1 && parts.front() == "/")) return {};
    Destination destination{true, {}, parts.back()};
    for (std::size_t index = 0; index + 1 < parts.size(); ++index) destination.parent /= parts[index];
    return destination;
}

// One rename that refuses to replace what is at the target, so nothing
// created there since the existence test is overwritten. A file system
// without that flag gets a plain rename after the test.
std::error_code rename_without_replacing(const stdfs::path& from, const stdfs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // EINVAL is also a folder moved into itself: the plain rename says so again.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

}  // namespace

Result<models::MoveResponse> move_path(const db::Pool& pool, const Uuid& user_id,
                                       const std::vector<stdfs::path>& roots, const std::string& from_path,
                                       const std::string& to_path) {
    // The shared resolver canonicalises under the system's rules; the roots
    // are tested here, so that the refusal says which side left them.
    static const std::vector<stdfs::path> kEverywhere{stdfs::path("/")};
    auto source = TRY(file_access::resolve_existing(from_path, kEverywhere, "Source not found: {}"));
    if (!file_roots::is_within_roots(source, roots))
        return std::unexpected(bad_request(fmt::format("Source outside allowed roots: {}", as_text(source))));
    std::error_code error;
    auto status = stdfs::status(source, error);
    if (error)
        return std::unexpected(AppError::internal(
            fmt::format("Cannot stat {}: {}", as_text(source), orvel_backend::fs::io_error_text(error))));
    bool is_dir = stdfs::is_directory(status);

    TRY(file_access::check_request_path(to_path));
    // A dangling link is something too: the rename would take its place.
    if (!to_path.empty() && stdfs::exists(stdfs::symlink_status(to_path, error)))
        return std::unexpected(bad_request(fmt::format("Destination already exists: {}", to_path)));
    auto destination = split_destination(to_path);
    if (!destination.has_parent)
        return std::unexpected(bad_request(fmt::format("Destination has no parent: {}", to_path)));
    auto parent = stdfs::canonical(destination.parent, error);
    if (error)
        return std::unexpected(
            bad_request(fmt::format("Destination parent not found ({}): {}", as_text(destination.parent),
                                    orvel_backend::fs::io_error_text(error))));
    if (!file_roots::is_within_roots(parent, roots))
        return std::unexpected(
            bad_request(fmt::format("Destination outside allowed roots: {}", as_text(parent))));
    if (destination.name == "..")
        return std::unexpected(bad_request(fmt::format("Destination has no name: {}", to_path)));
    auto target = parent / destination.name;

    if (auto failed = rename_without_replacing(source, target)) {
        if (failed == std::errc::file_exists)
            return std::unexpected(bad_request(fmt::format("Destination already exists: {}", to_path)));
        return std::unexpected(
            AppError::internal(fmt::format("Failed to move {} → {}: {}", as_text(source), as_text(target),
                                           orvel_backend::fs::io_error_text(failed))));
    }

    models::MoveResponse moved{as_text(source), as_text(target), is_dir};
    auto followed = uid_index_service::follow_move(pool, user_id, moved.from_path, moved.to_path);
    if (!followed)
        log::warn(kLogTarget, "[uid-index] moving rows from {} to {} failed: {}", moved.from_path,
                  moved.to_path, followed.error().fmt());
    return moved;
}

}  // namespace orvel_backend::services::path_move_service
