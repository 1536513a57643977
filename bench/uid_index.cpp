// The uid index rebuilt over a generated tree of 100,000 files (a quarter
// Markdown with a uid in its front matter, a quarter Markdown without one,
// the rest source files the index does not read), beside `find` over the
// same tree: listing it, and reading the head of each Markdown file. Prints
// the first rebuild into an empty index, a rebuild with nothing changed
// (files with a row skipped by their modification time, the others read
// again), a forced rebuild that reads every file again, and find's times;
// asserts nothing.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "files/uid_index_service.hpp"
#include "support/process.hpp"
#include "support/test_cluster.hpp"

namespace {

using namespace orvel_backend;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace uid_index = services::uid_index_service;

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kTopFolders * kSubFolders * kFilesPerFolder;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fail(const std::string& what) {
    std::fprintf(stderr, "uid_index: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) fail(std::string(what) + ": " + result.error().fmt());
    return std::move(*result);
}

void generate_tree(const fs::path& root) {
    int index = 0;
    for (int top = 0; top < kTopFolders; ++top)
        for (int sub = 0; sub < kSubFolders; ++sub) {
            auto folder = root / fmt::format("area-{:03}", top) / fmt::format("part-{:02}", sub);
            fs::create_directories(folder);
            for (int file = 0; file < kFilesPerFolder; ++file, ++index) {
                switch (index % 4) {
                    case 0:
                        std::ofstream(folder / fmt::format("note-{}.md", index)) << fmt::format(
                            "---\ntitle: Note {0}\nuid: note-{0}\ntags: [bench]\n---\n\n# Note {0}\n\n"
                            "Some text of the note.\n",
                            index);
                        break;
                    case 1:
                        std::ofstream(folder / fmt::format("plain-{}.md", index))
                            << "# Plain\n\nNo front matter.\n";
                        break;
                    default:
                        std::ofstream(folder / fmt::format("code-{}.rs", index)) << "fn main() {}\n";
                }
            }
        }
}

void report(const char* label, double seconds, const uid_index::RebuildCounts& counts) {
    std::printf("%-34s %8.3f s  (indexed %llu, skipped %llu)\n", label, seconds,
                static_cast<unsigned long long>(counts.indexed),
                static_cast<unsigned long long>(counts.skipped));
}

}  // namespace

int main() {
    auto pool = must(db::Pool::connect(support::fresh_database_url("bench_uid_index")), "connect");
    auto migrations = must(db::parse_migrations(db::embedded_migration_files()), "parse migrations");
    if (auto applied = db::run_migrations(pool, migrations); !applied) fail(applied.error().fmt());
    auto user = must(must(must(pool.acquire(), "acquire")
                              ->query_one("INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                          "RETURNING user_id::text"),
                          "user")
                         .text(0),
                     "user id");
    auto user_id = *Uuid::parse(user);

    support::TempDir folder("bench-uid-index");
    auto root = fs::canonical(folder.path());
    auto start = Clock::now();
    generate_tree(root);
    std::printf("generated %d files in %.3f s\n", kFiles, seconds_since(start));
    const std::vector<fs::path> roots{root};

    auto timed = [&](const char* label, bool force) {
        auto started = Clock::now();
        auto counts = must(uid_index::rebuild_index(pool, user_id, roots, force), label);
        report(label, seconds_since(started), counts);
        return seconds_since(started);
    };
    double first = timed("rebuild into an empty index:", false);
    double unchanged = timed("rebuild, nothing changed:", false);
    double forced = timed("rebuild, forced:", true);

    auto run_find = [&](const char* label, const std::string& arguments) {
        auto command = fmt::format("find '{}' {} > /dev/null", root.string(), arguments);
        auto started = Clock::now();
        if (std::system(command.c_str()) != 0) fail("find failed");
        double elapsed = seconds_since(started);
        std::printf("%-34s %8.3f s\n", label, elapsed);
        return elapsed;
    };
    double listing = run_find("find listing the tree:", "-type f");
    // The same reading the index does: the first 8 KiB of every Markdown file.
    double reading =
        run_find("find reading the Markdown heads:", "-type f -name '*.md' -exec head -c 8192 {} +");
    std::printf("ratios to the listing: first %.1fx, unchanged %.1fx, forced %.1fx\n", first / listing,
                unchanged / listing, forced / listing);
    std::printf("ratios to the reading: first %.1fx, unchanged %.1fx, forced %.1fx\n", first / reading,
                unchanged / reading, forced / reading);
    return 0;
}
