// The text rules of the search: case folding, the snippet around a match,
// and the ignore-file patterns the file walk honours.

#include "search/search_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "search/ignore_rules.hpp"

namespace {

using namespace orvel_backend;
using ignore_rules::RuleSet;
using ignore_rules::Verdict;

TEST(SearchSnippet, CutsFortyCharactersBeforeAndEightyAfterTheFirstMatch) {
    const std::string before(100, 'a');
    const std::string after(99, 'b');
    struct Case {
        std::string label;
        std::string text;
        std::string query;
        std::optional<std::string> snippet;
    };
    for (const auto& [label, text, query, snippet] : std::vector<Case>{
             {"match at the start", "Needle and the rest", "needle", "Needle and the rest"},
             {"middle of a long text", before + "X" + after, "x",
              "…" + std::string(40, 'a') + "X" + std::string(80, 'b') + "…"},
             {"within the last 80 characters", before + "X" + "tail", "x",
              "…" + std::string(40, 'a') + "Xtail"},
             {"no match", "nothing here", "zzz", std::nullopt},
             {"empty query", "anything", "", std::nullopt},
             // Characters, not bytes, are counted on both sides.
             {"multi-byte context", std::string(3, 'z') + "ÉÉÉ" + "Ü", "ü", "zzzÉÉÉÜ"},
         }) {
        EXPECT_EQ(search_text::build_snippet(text, query), snippet) << label;
    }
    // A two-byte character inside the context counts as one of the forty.
    auto wide = search_text::build_snippet(std::string(50, 'x') + "é" + std::string(30, 'y') + "HIT", "hit");
    EXPECT_EQ(wide, "…" + std::string(9, 'x') + "é" + std::string(30, 'y') + "HIT");
}

TEST(SearchLowerCase, FoldsEveryScriptAndKeepsBrokenBytes) {
    EXPECT_EQ(search_text::lower("ReadMe.MD"), "readme.md");
    EXPECT_EQ(search_text::lower("ÄÖÜ ΣΑΣ Ж"), "äöü σασ ж");
    EXPECT_EQ(search_text::lower(std::string("A\xff", 2)), std::string("a\xff", 2));
}

TEST(IgnorePatterns, GlobsMatchNamesAndPathsAsGitDoes) {
    struct Case {
        std::string pattern;
        std::string path;
        bool is_match;
    };
    for (const auto& [pattern, path, is_match] : std::vector<Case>{
             {"*.log", "debug.log", true},
             {"*.log", "debug.log.txt", false},
             {"debug?.log", "debug1.log", true},
             {"debug[0-9].log", "debuga.log", false},
             {"debug[!0-9].log", "debuga.log", true},
             {"\\*star", "*star", true},
             {"\\*star", "xstar", false},
             {"[unclosed", "[unclosed", true},
             {"a*b*c*d", "aXbYcZd", true},
             {"a*b*c*d", "aXbYcZ", false},
             {"build/*.o", "build/x.o", true},
             {"build/*.o", "build/sub/x.o", false},
             {"**/cache", "a/b/cache", true},
             {"**/cache", "cache", true},
             {"docs/**/draft.md", "docs/draft.md", true},
             {"docs/**/draft.md", "docs/a/b/draft.md", true},
             {"docs/**/draft.md", "other/docs/draft.md", false},
         }) {
        bool matched = pattern.find('/') == std::string::npos ? ignore_rules::match_name(pattern, path)
                                                              : ignore_rules::match_path(pattern, path);
        EXPECT_EQ(matched, is_match) << pattern << " against " << path;
    }
}

TEST(IgnorePatterns, TheLastMatchingLineDecidesWithinOneFile) {
    const std::filesystem::path base = "/p";
    RuleSet rules(base,
                  "# comment\n"
                  "*.md\n"
                  "!keep.md\n"
                  "out/\n"
                  "/top.txt\n"
                  "nested/only.txt\r\n"
                  "trailing.txt   \n");
    struct Case {
        std::string path;
        bool is_dir;
        Verdict verdict;
    };
    for (const auto& [path, is_dir, verdict] : std::vector<Case>{
             {"/p/a.md", false, Verdict::Ignore},
             {"/p/deep/a.md", false, Verdict::Ignore},
             {"/p/keep.md", false, Verdict::Keep},
             {"/p/out", true, Verdict::Ignore},
             {"/p/out", false, Verdict::None},  // a file named like a folder pattern
             {"/p/top.txt", false, Verdict::Ignore},
             {"/p/sub/top.txt", false, Verdict::None},  // anchored at the file's folder
             {"/p/nested/only.txt", false, Verdict::Ignore},
             {"/p/trailing.txt", false, Verdict::Ignore},
             {"/elsewhere/a.md", false, Verdict::None},
         }) {
        EXPECT_EQ(rules.decide(path, is_dir, false), verdict) << path;
    }
    // From above a walk's start, a folder on the way ignores what lies in it.
    EXPECT_EQ(rules.decide("/p/out/inside.c", false, true), Verdict::Ignore);
    EXPECT_EQ(rules.decide("/p/out/inside.c", false, false), Verdict::None);
}

}  // namespace
