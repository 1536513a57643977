// The folder listing's own reading over a tree of 100,000 files (100 folders
// of 1,000), walked folder by folder the way the interface expands a tree,
// beside find(1) over the same tree: once printing names only and once
// reading every entry's metadata as the listing does. Prints the best of a
// few runs of each and the ratios (goal: the walk within 2x of find reading
// metadata); asserts nothing.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/file_operation_service.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace listing = orvel_backend::services::file_operation_service;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kRuns = 3;

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_files_listing: %s\n", what.c_str());
    std::exit(1);
}

void build_tree(const fs::path& root) {
    for (int folder = 0; folder < kFolders; ++folder) {
        auto path = root / ("folder-" + std::to_string(folder));
        fs::create_directories(path);
        for (int file = 0; file < kFilesPerFolder; ++file)
            std::ofstream(path / ("note-" + std::to_string(file) + ".md")) << "# note\n";
    }
    // A link back to the top: the walk must end all the same.
    fs::create_directory_symlink(root, root / "folder-0" / "loop");
}

// Every folder listed once, by device and inode, so a folder reached twice
// (a link loop, a bind mount) is not listed again.
std::size_t walk(const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<fs::path> pending{root};
    std::size_t files = 0;
    while (!pending.empty()) {
        auto folder = std::move(pending.back());
        pending.pop_back();
        struct stat metadata {};
        if (::stat(folder.c_str(), &metadata) != 0) continue;
        if (!visited.emplace(metadata.st_dev, metadata.st_ino).second) continue;
        auto entries = listing::read_directory(folder, true);
        if (!entries) fail("listing " + folder.string() + ": " + entries.error().fmt());
        for (auto& entry : *entries) {
            if (entry.is_dir) {
                pending.emplace_back(std::move(entry.path));
            } else {
                ++files;
            }
        }
    }
    return files;
}

template <class Run>
double best_milliseconds(Run run) {
    double best = 1e300;
    for (int attempt = 0; attempt < kRuns; ++attempt) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) fail("command failed: " + command);
}

}  // namespace

int main() {
    support::TempDir folder("bench-files-listing");
    auto root = fs::canonical(folder.path()) / "tree";
    build_tree(root);

    std::size_t files = 0;
    double listed = best_milliseconds([&] { files = walk(root); });
    double find_names = best_milliseconds([&] { run_command("find '" + root.string() + "' > /dev/null"); });
    double find_metadata = best_milliseconds(
        [&] { run_command("find '" + root.string() + "' -printf '%y %s\\n' > /dev/null"); });

    std::printf("tree: %d folders, %zu entries that are not folders\n", kFolders, files);
    std::printf("listing walk (metadata of every entry, sorted per folder): %.1f ms\n", listed);
    std::printf("find, names only:                                         %.1f ms\n", find_names);
    std::printf("find, metadata of every entry:                            %.1f ms\n", find_metadata);
    std::printf("walk / find with metadata: %.2f\n", listed / find_metadata);
    return 0;
}
