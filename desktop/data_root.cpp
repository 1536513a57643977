#include "desktop/data_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/base64.hpp"
#include "core/env.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "desktop/fatal.hpp"

namespace orvel_desktop {
namespace {

namespace base64 = orvel_backend::base64;
namespace env = orvel_backend::env;
namespace fs = orvel_backend::fs;
namespace log = orvel_backend::log;
using orvel_backend::AppError;
using orvel_backend::Result;
using orvel_backend::text::quoted_path;

constexpr std::string_view kTarget = "orvel_desktop";
constexpr std::size_t kKeyLength = 32;

std::error_code last_os_error() {
    return {errno, std::system_category()};
}

// Writes the whole text to a new file that only the current user can read or
// write, from its creation on. An existing file (or a link in its place) is
// never followed or replaced. A failed write leaves no file behind, so the
// next start tries again.
std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                        std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_os_error());
    std::error_code error;
    while (!text.empty()) {
        ssize_t count = ::write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error = last_os_error();
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    // The key protects stored secrets: losing it to a crash loses them too.
    if (!error && ::fsync(fd) != 0) error = last_os_error();
    if (::close(fd) != 0 && !error) error = last_os_error();
    if (error) {
        ::unlink(path.c_str());
        return std::unexpected(error);
    }
    return {};
}

Result<std::string> read_key_file(const std::filesystem::path& path) {
    auto content = fs::read_text_file(path);
    if (!content)
        return std::unexpected(
            AppError::internal("Failed to read " + quoted_path(path) + ": " + content.error()));
    std::string key(orvel_backend::text::trim(*content));
    auto bytes = base64::decode(key);
    if (!bytes)
        return std::unexpected(AppError::internal("Stored encryption key at " + quoted_path(path) +
                                                  " is not valid base64: " + bytes.error()));
    if (bytes->size() != kKeyLength)
        return std::unexpected(AppError::internal("Stored encryption key at " + quoted_path(path) + " is " +
                                                  std::to_string(bytes->size()) +
                                                  " bytes (expected 32). Delete the file to regenerate."));
    return key;
}

Result<std::string> create_key_file(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return std::unexpected(AppError::internal("Failed to create " + quoted_path(parent) + ": " +
                                                      fs::io_error_text(error)));
    }
    std::string key = base64::encode(orvel_backend::random_bytes(kKeyLength));
    if (auto written = write_private_file(path, key); !written)
        return std::unexpected(AppError::internal("Failed to write " + quoted_path(path) + ": " +
                                                  fs::io_error_text(written.error())));
    return key;
}

bool is_key_text(std::string_view value) {
    auto bytes = base64::decode(value);
    return bytes && bytes->size() == kKeyLength;
}

void bootstrap_encryption_key() {
    if (auto value = env::get("ENCRYPTION_KEY")) {
        // An empty value is left alone on purpose; a wrong one would otherwise
        // surface only when the first secret is saved.
        if (!value->empty() && !is_key_text(*value))
            log::error(
                kTarget,
                "ENCRYPTION_KEY from the environment is not the Base64 text of 32 bytes; saving LLM API "
                "keys via Settings will not work until this is fixed.");
        return;
    }
    std::filesystem::path path = orvel_home() / "encryption_key";
    auto key = load_or_create_key_file(path);
    if (!key) {
        log::error(
            kTarget,
            "Failed to bootstrap ENCRYPTION_KEY at {}: {}. Saving LLM API keys via Settings will not work "
            "until this is fixed.",
            quoted_path(path), key.error().fmt());
        return;
    }
    env::set("ENCRYPTION_KEY", *key);
    log::info(kTarget, "ENCRYPTION_KEY bootstrapped from {}", quoted_path(path));
}

void bootstrap_service_key() {
    if (auto value = env::get("ZUD_OZU_ZAZ"); value && !orvel_backend::text::trim(*value).empty()) return;
    std::filesystem::path path = orvel_home() / "zud_ozu_zaz";
    if (auto content = fs::read_text_file(path)) {
        std::string_view key = orvel_backend::text::trim(*content);
        if (!key.empty()) {
            env::set("ZUD_OZU_ZAZ", key);
            log::info(kTarget, "ZUD_OZU_ZAZ loaded from {}", quoted_path(path));
            return;
        }
    }
    log::debug(
        kTarget,
        "No ZUD_OZU_ZAZ in env or {}; the /arc page will report it as unconfigured until a key is provided.",
        quoted_path(path));
}

}  // namespace

std::filesystem::path orvel_home() {
    if (auto home = env::get("ORVEL_HOME")) return std::filesystem::path(*home);
    if (auto home = env::home_dir()) return *home / ".orvel";
    fatal("Could not determine home directory");
}

std::expected<void, std::error_code> ensure_data_dirs(const std::filesystem::path& root) {
    static constexpr std::array<const char*, 5> folders = {"pg", "data", "logs", "snapshots", "lib"};
    for (const char* name : folders) {
        std::filesystem::path folder = root / name;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return std::unexpected(error);
        // Some library versions report success when a file stands in the
        // folder's place.
        if (!std::filesystem::is_directory(folder, error))
            return std::unexpected(std::error_code(EEXIST, std::system_category()));
    }
    return {};
}

orvel_backend::Result<std::string> load_or_create_key_file(const std::filesystem::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) == 0) return read_key_file(path);
    return create_key_file(path);
}

void bootstrap_keys() {
    bootstrap_encryption_key();
    bootstrap_service_key();
}

}  // namespace orvel_desktop
