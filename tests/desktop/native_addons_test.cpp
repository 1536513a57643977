#include "desktop/native_addons.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace orvel_desktop;
using orvel_backend::log::Level;

constexpr std::string_view kNoVersionFolder =
    "PostgreSQL versioned install directory not found under pg_base_dir";
constexpr std::string_view kNoPgvector =
    "No bundled pgvector for this platform — RAG search features unavailable";

void touch(const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    std::ofstream file(path);
}

void add_release(const stdfs::path& installation, std::string_view version, bool with_vector) {
    auto major = std::string(version.substr(0, version.find('.')));
    auto extension = installation / version / "share" / "postgresql" / major / "extension";
    stdfs::create_directories(extension);
    if (with_vector) touch(extension / "vector.control");
}

TEST(DetectPgvector, JudgesTheReleaseThatSetUpUses) {
    enum class Outcome { NoVersionFolder, Missing, Present };
    struct Case {
        const char* name;
        void (*arrange)(const stdfs::path& installation);
        Outcome outcome;
    };
    for (const auto& [name, arrange, outcome] : std::initializer_list<Case>{
             {"empty folder", [](const stdfs::path&) {}, Outcome::NoVersionFolder},
             {"a file named 15.0", [](const stdfs::path& at) { touch(at / "15.0"); },
              Outcome::NoVersionFolder},
             {"a symbolic link to a release",
              [](const stdfs::path& at) {
                  add_release(at / "elsewhere", "15.0", true);
                  stdfs::create_directory_symlink(at / "elsewhere" / "15.0", at / "15.0");
              },
              Outcome::NoVersionFolder},
             {"a folder whose name is no version",
              [](const stdfs::path& at) { add_release(at, "15.x", true); }, Outcome::NoVersionFolder},
             {"a release without the extension",
              [](const stdfs::path& at) { add_release(at, "15.18", false); }, Outcome::Missing},
             {"a release with the extension", [](const stdfs::path& at) { add_release(at, "15.18", true); },
              Outcome::Present},
             // The newest release counts, whatever the listing order.
             {"an older release has it, the newest not",
              [](const stdfs::path& at) {
                  add_release(at, "9.6", true);
                  add_release(at, "15.2", false);
              },
              Outcome::Missing},
             {"the newest release has it",
              [](const stdfs::path& at) {
                  add_release(at, "15.10", true);
                  add_release(at, "15.9", false);
              },
              Outcome::Present}}) {
        support::TempDir installation("morvex-pgvector");
        arrange(installation.path());
        support::LogCapture logs;

        auto detected = detect_pgvector(installation.path());
        if (outcome == Outcome::NoVersionFolder) {
            ASSERT_FALSE(detected.has_value()) << name;
            EXPECT_EQ(detected.error().message(), kNoVersionFolder) << name;
            continue;
        }
        ASSERT_TRUE(detected.has_value()) << name << ": " << detected.error().message();
        EXPECT_EQ(logs.contains(Level::Warn, "orvel_desktop", kNoPgvector), outcome == Outcome::Missing)
            << name << "\n"
            << logs.dump();
        EXPECT_EQ(logs.contains(Level::Debug, "orvel_desktop", "pgvector already installed at "),
                  outcome == Outcome::Present)
            << name << "\n"
            << logs.dump();
    }
}

TEST(DetectPgvector, AnUnlistableFolderGivesTheSystemsError) {
    support::TempDir root("morvex-pgvector-missing");
    auto detected = detect_pgvector(root.path() / "absent");
    ASSERT_FALSE(detected.has_value());
    EXPECT_NE(detected.error().message().find("No such file or directory"), std::string::npos)
        << detected.error().message();
}

TEST(InstallPdfium, CreatesTheLibraryFolderAndSetsNoLibraryPath) {
    support::TempDir root("morvex-pdfium");
    unsetenv("ORVEL_PDFIUM_LIB");
    support::LogCapture logs;

    auto installed = install_pdfium(root.path() / "home" / "lib");
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_TRUE(stdfs::is_directory(root.path() / "home" / "lib"));
    EXPECT_EQ(std::getenv("ORVEL_PDFIUM_LIB"), nullptr);
    EXPECT_TRUE(logs.contains(Level::Debug, "orvel_desktop",
                              "PDF rendering is built in; no PDFium library to install"));
    EXPECT_TRUE(install_pdfium(root.path() / "home" / "lib").has_value()) << "an existing folder is fine";

    touch(root.path() / "lib");
    auto blocked = install_pdfium(root.path() / "lib");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(blocked.error().message().empty());
}

}  // namespace
