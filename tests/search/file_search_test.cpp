// The file side of the search on a real folder tree: what the walk keeps
// (ignored, hidden, linked and looping entries), how hits rank, and the
// narrowing by root filter, path prefix, names only and the cap.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "search/file_search_service.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services::file_search_service;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content, int age_minutes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// root/                        (the grant)
//   .gitignore                 ignores ignored.md and build/
//   readme.md                  "nothing to see"
//   readme.txt                 "Read me, then read again"
//   notes/a.md                 "x": matches only by its path
//   docs/guide.md              "notes" twice, first on line 4
//   docs/old.md                "notes" once, older
//   docs2/b.md                 "notes"
//   blob.bin                   "notes" after a zero byte: not text
//   ignored.md, build/out.md   "notes", but ignored
//   .env, .git/config          "notes", but hidden
//   link.md      -> docs/guide.md    file link that stays inside
//   escape.md    -> outside/secret.md  file link that leaves
//   inner        -> docs               folder link to a folder walked already
//   loop         -> .                  folder link back to the root
//   away         -> outside            folder link that leaves
// outside/secret.md            "notes"
class FileSearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(folder_.path());
        root_ = base_ / "root";
        write_file(root_ / ".gitignore", "ignored.md\nbuild/\n", 60);
        write_file(root_ / "readme.md", "nothing to see", 50);
        write_file(root_ / "readme.txt", "Read me, then read again", 40);
        write_file(root_ / "notes" / "a.md", "x", 30);
        write_file(root_ / "docs" / "guide.md", "one\ntwo\nthree\nsome notes\nmore notes\n", 10);
        write_file(root_ / "docs" / "old.md", "old notes", 20);
        write_file(root_ / "docs2" / "b.md", "notes", 25);
        write_file(root_ / "blob.bin", std::string("\0notes", 6), 5);
        write_file(root_ / "ignored.md", "notes", 1);
        write_file(root_ / "build" / "out.md", "notes", 1);
        write_file(root_ / ".env", "notes", 1);
        write_file(root_ / ".git" / "config", "notes", 1);
        write_file(base_ / "outside" / "secret.md", "notes", 1);
        fs::create_symlink(root_ / "docs" / "guide.md", root_ / "link.md");
        fs::create_symlink(base_ / "outside" / "secret.md", root_ / "escape.md");
        fs::create_directory_symlink(root_ / "docs", root_ / "inner");
        fs::create_directory_symlink(".", root_ / "loop");
        fs::create_directory_symlink(base_ / "outside", root_ / "away");
    }

    FileSearchOutcome run(const std::string& query, FileSearchRequest request = {}) const {
        request.query = query;
        if (request.roots.empty()) request.roots = {root_};
        return search_files(request);
    }

    static std::vector<std::string> paths(const FileSearchOutcome& outcome) {
        std::vector<std::string> out;
        for (const auto& hit : outcome.hits) out.push_back(hit.payload.path);
        return out;
    }

    support::TempDir folder_{"file-search"};
    fs::path base_;
    fs::path root_;
};

TEST_F(FileSearchTree, TheWalkSkipsIgnoredHiddenAndOutsideEntriesAndEndsOnLoops) {
    auto outcome = run("notes");
    // Ranked: the path match first, then content matches by count, then by
    // time; the link and its target tie and keep the walk's order.
    EXPECT_EQ(paths(outcome), (std::vector<std::string>{"notes/a.md", "link.md", "docs/guide.md",
                                                        "docs/old.md", "docs2/b.md"}));
    // Every regular file inside the grant once, the followed link's too:
    // readme.md, readme.txt, a.md, guide.md, old.md, b.md, blob.bin, link.md.
    EXPECT_EQ(outcome.files_examined, 8u);
    EXPECT_FALSE(outcome.files_truncated);

    const auto& path_match = outcome.hits[0].payload;
    EXPECT_EQ(path_match.score_tier, 3);
    EXPECT_TRUE(path_match.content_scanned);
    EXPECT_EQ(path_match.match_count, 0u);
    EXPECT_FALSE(path_match.snippet);

    const auto& content = outcome.hits[2].payload;
    EXPECT_EQ(content.score_tier, 4);
    EXPECT_EQ(content.match_count, 2u);
    EXPECT_EQ(content.first_match_line, 4u);
    EXPECT_EQ(content.absolute_path, (root_ / "docs" / "guide.md").string());
    EXPECT_EQ(content.snippet, "one\ntwo\nthree\nsome notes\nmore notes\n");

    // The link keeps the path it was found under and names its target.
    const auto& linked = outcome.hits[1].payload;
    EXPECT_EQ(linked.title, "link.md");
    EXPECT_EQ(linked.absolute_path, content.absolute_path);
}

TEST_F(FileSearchTree, NamesRankBeforeContentAndAnExactNameIsNotOpened) {
    // The exact name's content lacks the query: had it been read, it would
    // count as scanned.
    auto exact = run("README.MD");
    ASSERT_FALSE(exact.hits.empty());
    const auto& first = exact.hits[0].payload;
    EXPECT_EQ(first.path, "readme.md");
    EXPECT_EQ(first.score_tier, 1);
    EXPECT_FALSE(first.content_scanned);
    EXPECT_FALSE(first.first_match_line);

    auto prefix = run("read");
    EXPECT_EQ(paths(prefix), (std::vector<std::string>{"readme.txt", "readme.md"}));
    EXPECT_EQ(prefix.hits[0].payload.score_tier, 2);
    EXPECT_EQ(prefix.hits[0].payload.match_count, 2u);
    EXPECT_EQ(prefix.hits[0].payload.snippet, "Read me, then read again");
    EXPECT_EQ(prefix.hits[1].payload.score_tier, 2);

    // A name match on a file that is not text is listed without content facts.
    auto binary = run("blob");
    ASSERT_EQ(paths(binary), (std::vector<std::string>{"blob.bin"}));
    EXPECT_FALSE(binary.hits[0].payload.content_scanned);

    auto empty = run("");
    EXPECT_TRUE(empty.hits.empty());
    EXPECT_EQ(empty.files_examined, 8u);
}

TEST_F(FileSearchTree, FiltersPrefixNamesOnlyAndTheCapNarrowTheSearch) {
    struct Case {
        std::string label;
        FileSearchRequest request;
        std::vector<std::string> paths;
    };
    for (auto& [label, request, expected] : std::vector<Case>{
             {"root filter: paths below the filtered folder",
              {.root_filter = std::vector<std::string>{(root_ / "docs").string()}},
              {"guide.md", "old.md"}},
             {"root filter outside the roots: nothing walked",
              {.root_filter = std::vector<std::string>{(base_ / "outside").string()}},
              {}},
             {"path prefix is a plain text prefix",
              {.path_prefix = "docs"},
              {"docs/guide.md", "docs/old.md", "docs2/b.md"}},
             {"names only: content never matches", {.file_names_only = true}, {"notes/a.md"}},
             {"the cap keeps the newest files", {.walk_cap = 3}, {"link.md", "docs/guide.md"}},
         }) {
        auto outcome = run("notes", request);
        EXPECT_EQ(paths(outcome), expected) << label;
    }
    auto capped = run("notes", {.walk_cap = 3});
    EXPECT_EQ(capped.files_examined, 3u);
    EXPECT_TRUE(capped.files_truncated);
    auto exact_cap = run("notes", {.walk_cap = 8});
    EXPECT_FALSE(exact_cap.files_truncated);
}

TEST_F(FileSearchTree, ThePendingSearchGivesTheSameOutcomeAndNoRootsAnswerAtOnce) {
    FileSearchRequest request{.query = "notes", .roots = {root_}};
    PendingFileSearch pending(request);
    auto outcome = pending.wait();
    ASSERT_TRUE(outcome) << outcome.error().fmt();
    EXPECT_EQ(paths(*outcome), paths(search_files(request)));

    PendingFileSearch none(FileSearchRequest{.query = "notes"});
    auto empty = none.wait();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->hits.empty());
    EXPECT_EQ(empty->files_examined, 0u);
}

}  // namespace
