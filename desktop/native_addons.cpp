#include "desktop/native_addons.hpp"

#include "core/fs.hpp"
#include "core/log.hpp"
#include "desktop/embedded_postgres.hpp"

namespace orvel_desktop {

namespace stdfs = std::filesystem;
namespace log = orvel_backend::log;
using orvel_backend::AppError;

namespace {

constexpr std::string_view kLogTarget = "orvel_desktop";

}  // namespace

Result<void> detect_pgvector(const stdfs::path& installation_dir) {
    auto release = TRY(newest_release_dir(installation_dir));
    if (!release) {
        return std::unexpected(
            AppError::internal("PostgreSQL versioned install directory not found under pg_base_dir"));
    }
    // The release keeps Debian's layout: share/postgresql/<major>/extension.
    auto version = release->filename().string();
    auto major = version.substr(0, version.find('.'));
    auto control_file = *release / "share" / "postgresql" / major / "extension" / "vector.control";
    std::error_code error;
    if (stdfs::exists(control_file, error)) {
        log::debug(kLogTarget, "pgvector already installed at {}", release->string());
    } else {
        log::warn(kLogTarget, "No bundled pgvector for this platform — RAG search features unavailable");
    }
    return {};
}

Result<void> install_pdfium(const stdfs::path& lib_dir) {
    std::error_code error;
    stdfs::create_directories(lib_dir, error);
    if (error) return std::unexpected(AppError::internal(orvel_backend::fs::io_error_text(error)));
    log::debug(kLogTarget, "PDF rendering is built in; no PDFium library to install");
    return {};
}

}  // namespace orvel_desktop
