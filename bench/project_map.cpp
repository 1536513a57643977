// The project map over a generated tree of 20,000 source files (40 top
// folders, each with 5 nested levels of 100 files): the render of the map
// text (its walk limits keep it from reading the whole tree), a stale map
// rendered and written, and the common case of a model call, a fresh map
// and the note pair only. Prints the best of a few runs of each against its
// goal; asserts nothing.

#include "agent/project_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace project_map = orvel_backend::agent::project_map;
using Clock = std::chrono::steady_clock;

constexpr int kTopFolders = 40;
constexpr int kLevels = 5;
constexpr int kFilesPerFolder = 100;
constexpr int kRuns = 5;
constexpr int kFreshCalls = 2000;

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_project_map: %s\n", what.c_str());
    std::exit(1);
}

std::string source_for(int index) {
    switch (index % 3) {
        case 0:
            return fmt::format(
                "use std::fmt;\n\npub struct S{0};\n\nimpl S{0} {{\n    fn get(&self) {{}}\n}}\n", index);
        case 1:
            return fmt::format("import os\n\n\nclass C{0}:\n    pass\n\n\ndef f{0}():\n    return {0}\n",
                               index);
        default:
            return fmt::format("import {{ x }} from './x';\nexport const c{0} = () => {0};\n", index);
    }
}

constexpr const char* kExtensions[] = {"rs", "py", "ts"};

int build_tree(const fs::path& root) {
    int files = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        fs::path folder = root / fmt::format("package_{:02}", top);
        for (int level = 0; level < kLevels; ++level) {
            folder /= fmt::format("level_{}", level);
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i, ++files) {
                std::ofstream out(folder / fmt::format("file_{:03}.{}", i, kExtensions[files % 3]),
                                  std::ios::binary);
                out << source_for(files);
                if (!out) fail("cannot write the tree");
            }
        }
    }
    return files;
}

template <class Work>
double best_milliseconds(int runs, Work&& work) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    support::TempDir folder("bench-project-map");
    const fs::path root = folder.path() / "project";
    const int files = build_tree(root);
    std::printf("tree: %d files under %s\n", files, root.c_str());

    std::size_t bytes = 0;
    double render = best_milliseconds(kRuns, [&] { bytes = project_map::render_tree(root).size(); });
    std::printf("render_tree: %.2f ms, %zu bytes of map (goal: under 100 ms)\n", render, bytes);

    double stale = best_milliseconds(kRuns, [&] {
        auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
        std::error_code error;
        fs::last_write_time(project_map::map_file_of(root), old, error);
        if (!project_map::refresh_map_file(root)) fail("the map could not be written");
    });
    std::printf("stale map rendered and written: %.2f ms (goal: under 150 ms)\n", stale);

    double fresh = best_milliseconds(kRuns, [&] {
        for (int call = 0; call < kFreshCalls; ++call) {
            orvel_backend::agent::context_assembly::AssembledContext context;
            if (!project_map::build_project_map({root}, context)) fail("the note could not be built");
        }
    });
    std::printf("model call with a fresh map: %.2f us per call (goal: under 50 us)\n",
                fresh * 1000.0 / kFreshCalls);
    return 0;
}
