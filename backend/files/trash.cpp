#include "files/trash.hpp"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

namespace orvel_backend::services::trash {
namespace {

namespace fs = std::filesystem;

// Names already taken in the trash get a number; past this many the trash
// refuses rather than search on.
constexpr int kNameAttempts = 1000;

std::optional<fs::path> trash_folder() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/') return fs::path(data_home) / "Trash";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return fs::path(home) / ".local" / "share" / "Trash";
    return std::nullopt;
}

// The trash's info files hold the original location as a URL path: bytes
// outside the unreserved set and "/" are percent-encoded.
std::string encode_location(const std::string& location) {
    std::string encoded;
    for (unsigned char byte : location) {
        bool is_plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                        (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                        byte == '~' || byte == '/';
        if (is_plain) {
            encoded += static_cast<char>(byte);
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}", local);
}

bool write_all(int fd, const std::string& text) {
    std::string_view rest(text);
    while (!rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Creates the item's info file exclusively, so two deletions of equally
// named items never claim one name. A file that cannot be written whole is
// removed again.
enum class Claim { Claimed, Taken, Failed };
Claim claim_info(const fs::path& info_path, const std::string& info) {
    int fd = ::open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Claim::Taken : Claim::Failed;
    bool is_written = write_all(fd, info);
    bool is_closed = ::close(fd) == 0;
    if (is_written && is_closed) return Claim::Claimed;
    ::unlink(info_path.c_str());
    return Claim::Failed;
}

// Moves without replacing: an entry already in the trash's files folder
// (one without an info file, say) is never overwritten.
int move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool move_to_trash(const fs::path& canonical) {
    auto trash = trash_folder();
    auto base = canonical.filename().string();
    if (!trash || base.empty()) return false;
    std::error_code error;
    fs::create_directories(*trash / "files", error);
    if (error) return false;
    fs::create_directories(*trash / "info", error);
    if (error) return false;

    auto info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_location(canonical.string()),
                            deletion_date());
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        auto name = attempt == 1 ? base : fmt::format("{}.{}", base, attempt);
        auto info_path = *trash / "info" / (name + ".trashinfo");
        auto claim = claim_info(info_path, info);
        if (claim == Claim::Taken) continue;
        if (claim == Claim::Failed) return false;
        int failure = move_without_replacing(canonical, *trash / "files" / name);
        if (failure == 0) return true;
        // The item stays where it was, and so no record of it may remain.
        ::unlink(info_path.c_str());
        // Another file system (EXDEV), the trash inside the item itself, ...
        if (failure != EEXIST) return false;
    }
    return false;
}

}  // namespace orvel_backend::services::trash
