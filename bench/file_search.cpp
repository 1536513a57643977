// The file side of the search over a generated tree of 20,000 files (200
// folders of 100 text files, every folder with a .gitignore that hides a
// tenth of its files, every file a few kilobytes with the query in one of
// twenty): prints the time of a names-only search, of a content search (which
// reads the newest 5,000 files) and of an exact-name search (which reads every
// kept file whose name does not match); asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "search/file_search_service.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace file_search = services::file_search_service;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

void generate_tree(const fs::path& root) {
    const std::string filler(4000, 'a');
    for (int folder = 0; folder < kFolders; ++folder) {
        auto path = root / fmt::format("area-{:03}", folder);
        fs::create_directories(path);
        std::ofstream(path / ".gitignore") << "skip-*.md\n";
        for (int file = 0; file < kFilesPerFolder; ++file) {
            auto name = fmt::format("{}-{:03}.md", file % 10 == 0 ? "skip" : "note", file);
            std::ofstream out(path / name);
            out << "# note " << file << "\n" << filler << "\n";
            if (file % 20 == 5) out << "the needle is here\n";
        }
    }
}

void measure(const char* label, const fs::path& root, std::string query, bool names_only) {
    auto start = Clock::now();
    auto outcome = file_search::search_files(
        {.query = std::move(query), .roots = {root}, .file_names_only = names_only});
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-28s %9.1f ms  hits %5zu  examined %5llu  truncated %s\n", label, elapsed,
                outcome.hits.size(), static_cast<unsigned long long>(outcome.files_examined),
                outcome.files_truncated ? "yes" : "no");
}

}  // namespace

int main() {
    support::TempDir folder("bench-file-search");
    auto root = fs::canonical(folder.path());
    generate_tree(root);
    std::printf("tree: %d files in %d folders\n", kFolders * kFilesPerFolder, kFolders);
    measure("names only", root, "note-05", true);
    measure("content (capped at 5,000)", root, "needle", false);
    measure("exact name", root, "note-001.md", false);
    return 0;
}
