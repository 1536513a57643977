// The tag grammar of a Markdown text, tag normalisation, the line hash, and
// the walk over a real folder tree: which folders are entered, which files are
// read, what is skipped and logged.

#include "files/tag_scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "files/tag_binding_service.hpp"
#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using services::tag_scanner::FileTagMatch;
using services::tag_scanner::RawTagMatch;
namespace fs = std::filesystem;
namespace binding_service = services::tag_binding_service;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string describe(const std::vector<RawTagMatch>& matches) {
    std::string out;
    for (const auto& match : matches)
        out +=
            "  " + std::to_string(match.line_number) + " #" + match.tag + " in '" + match.line_text + "'\n";
    return out;
}

TEST(TagGrammar, FindsTagsOnlyWhereMarkdownShowsThemAsWords) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<RawTagMatch> expected;
    };
    const std::string task = "  - [ ] pay #invoice #2024 and #Q3_report  ";
    const std::string words = "#start a#b (#x) ##y #_z #tag#other #tag-name";
    const std::string codes = "`#code` #after ``#glued `` #spaced x`#open";
    const std::string strikes = "~~#struck~~ #kept ~#single ~ #loose";
    const std::vector<Case> cases = {
        {"several tags per line, a digit cannot start one",
         task,
         {{"invoice", task, 1}, {"Q3_report", task, 1}}},
        {"only after white space or at the line's start",
         words,
         {{"start", words, 1}, {"tag", words, 1}, {"tag", words, 1}}},
        {"digits and underscores continue a tag",
         "#a1_b2 #A_ #x9",
         {{"a1_b2", "#a1_b2 #A_ #x9", 1}, {"A_", "#a1_b2 #A_ #x9", 1}, {"x9", "#a1_b2 #A_ #x9", 1}}},
        {"a heading is no tag", "# Heading\n#heading", {{"heading", "#heading", 2}}},
        {"a letter outside ASCII ends the tag", "#café", {{"caf", "#café", 1}}},
        {"tab is white space; no-break space, byte-order mark and vertical tab are not",
         "\t#tab\n\xC2\xA0#nbsp\n\xEF\xBB\xBF#bom\n\v#vt",
         {{"tab", "\t#tab", 1}}},
        {"inline code hides tags; a doubled backtick opens and closes",
         codes,
         {{"after", codes, 1}, {"spaced", codes, 1}}},
        {"a hash right after closing code starts nothing", "`a`#closing", {}},
        {"strike-through needs two tildes", strikes, {{"kept", strikes, 1}, {"loose", strikes, 1}}},
        {"a backtick fence hides its lines",
         "#before\n```md\n#inside\n```\n#after",
         {{"before", "#before", 1}, {"after", "#after", 5}}},
        {"fence kinds close each other, indented with an info string",
         "  ~~~python\n#in\n```\n#out",
         {{"out", "#out", 4}}},
        {"four tildes are text, neither opening nor closing a fence",
         "~~~~\n#seen\n```\n~~~~\n#hidden\n```\n#shown",
         {{"seen", "#seen", 2}, {"shown", "#shown", 7}}},
        {"a line ending in CRLF loses its CR, and so does the last line",
         "#one\r\n\r\n#three\r",
         {{"one", "#one", 1}, {"three", "#three", 3}}},
        {"only the CR right before the line feed goes", "#a\r\r\n", {{"a", "#a\r", 1}}},
        {"empty text", "", {}},
    };
    for (const auto& [name, text, expected] : cases) {
        auto found = services::tag_scanner::scan_file(text);
        EXPECT_EQ(found, expected) << name << "\nfound:\n"
                                   << describe(found) << "expected:\n"
                                   << describe(expected);
    }
}

TEST(TagNormalisation, TrimsOneHashAndRefusesWithTheRuleThatFailed) {
    struct Case {
        const char* text;
        std::string expected;  // the tag, or the refusal
        bool is_accepted;
    };
    const std::string empty(binding_service::kEmptyTag);
    const std::string start(binding_service::kTagStart);
    const std::string characters(binding_service::kTagCharacters);
    for (const auto& [text, expected, is_accepted] : std::initializer_list<Case>{
             {"inbox", "inbox", true},
             {"#inbox", "inbox", true},
             {"  #Invoice \t", "Invoice", true},
             {"\xE3\x80\x80inbox\xC2\xA0", "inbox", true},  // ideographic and no-break space
             {"Q3_report", "Q3_report", true},
             {"", empty, false},
             {"#", empty, false},
             {"   ", empty, false},
             {"##inbox", start, false},
             {"# inbox", start, false},
             {"9lives", start, false},
             {"_x", start, false},
             {"to-do", characters, false},
             {"in box", characters, false},
             {"café", characters, false},
         }) {
        auto normalized = binding_service::normalize_tag(text);
        if (is_accepted) {
            ASSERT_TRUE(normalized) << "'" << text << "': " << normalized.error();
            EXPECT_EQ(*normalized, expected) << "'" << text << "'";
        } else {
            ASSERT_FALSE(normalized) << "'" << text << "' gave " << *normalized;
            EXPECT_EQ(normalized.error(), expected) << "'" << text << "'";
        }
    }
}

TEST(TagLineHash, IgnoresTrailingWhiteSpaceOnly) {
    using services::tag_scanner::line_text_hash;
    EXPECT_EQ(base64::encode(line_text_hash("x")), "LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE=");
    EXPECT_EQ(line_text_hash("x  "), line_text_hash("x"));
    EXPECT_EQ(line_text_hash("x\t\xE3\x80\x80"), line_text_hash("x"));
    EXPECT_NE(line_text_hash("  x"), line_text_hash("x"));
    EXPECT_EQ(line_text_hash("   "), line_text_hash(""));
}

TEST(TagScanFolders, SkipsHiddenAndToolFoldersByExactName) {
    support::TempDir folder("tag-skip");
    const auto base = fs::canonical(folder.path());
    struct Case {
        std::string name;
        bool is_skipped;
    };
    for (const auto& [name, is_skipped] : std::initializer_list<Case>{
             {".git", true},
             {".obsidian", true},
             {"..notes", true},
             {"node_modules", true},
             {"target", true},
             {"dist", true},
             {"venv", true},
             {"__pycache__", true},
             {"Target", false},
             {"node_modules2", false},
             {"notes", false},
             {".\xFF", false},  // not UTF-8: never skipped
         }) {
        fs::create_directory(base / name);
        EXPECT_EQ(services::tag_scanner::should_skip_dir(fs::directory_entry(base / name)), is_skipped)
            << name;
    }
    write_file(base / ".hidden.md", "");
    fs::create_directory_symlink(base / ".git", base / ".link");
    EXPECT_FALSE(services::tag_scanner::should_skip_dir(fs::directory_entry(base / ".hidden.md")))
        << "a file";
    EXPECT_FALSE(services::tag_scanner::should_skip_dir(fs::directory_entry(base / ".link"))) << "a link";
    EXPECT_FALSE(services::tag_scanner::should_skip_dir(fs::directory_entry("."))) << "the root '.'";
    EXPECT_FALSE(services::tag_scanner::should_skip_dir(fs::directory_entry("/"))) << "the root '/'";
}

class TagWalk : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(folder_.path());
        root_ = base_ / "notes";
        write_file(root_ / "a.md", "#alpha\n");
        write_file(root_ / "UPPER.MD", "#beta");
        write_file(root_ / ".hidden-note.md", "#hiddenfile");  // only folder names are filtered
        write_file(root_ / "notes.markdown", "#never");
        write_file(root_ / "notes.txt", "#never");
        write_file(root_ / ".md", "#never");  // a hidden name without an extension
        write_file(root_ / ".obsidian" / "x.md", "#never");
        write_file(root_ / "node_modules" / "pkg" / "x.md", "#never");
        write_file(root_ / "Target" / "y.md", "#cased");
        write_file(root_ / "sub" / "deep" / "c.md", "one\n#gamma");
        // At the limit a file is read; one byte more and it is skipped.
        std::string at_limit = "#big\n";
        at_limit.resize(services::tag_scanner::kMaxMarkdownFileBytes, 'x');
        write_file(root_ / "big.md", at_limit);
        write_file(root_ / "huge.md", at_limit + "x");
        write_file(root_ / "bad.md", "#bad \xFF\n");
        // Links below a root are not followed: not the loop back to the root,
        // nor a note or folder outside it.
        write_file(base_ / "outside" / "o.md", "#outside");
        fs::create_directory_symlink(root_, root_ / "sub" / "loop");
        fs::create_symlink(base_ / "outside" / "o.md", root_ / "linked.md");
        fs::create_directory_symlink(base_ / "outside", root_ / "linked-folder");
    }

    // "path: #tag" per match, sorted: the listing order of a folder is the
    // platform's.
    static std::vector<std::string> found(const std::vector<FileTagMatch>& matches) {
        std::vector<std::string> out;
        for (const auto& match : matches) out.push_back(match.file_path + ": #" + match.tag);
        std::ranges::sort(out);
        return out;
    }

    support::TempDir folder_{"tag-walk"};
    fs::path base_;
    fs::path root_;
};

TEST_F(TagWalk, ReadsMarkdownNotesOnceAndCountsTheSkippedOnes) {
    support::LogCapture log;
    auto output = services::tag_scanner::walk_roots({root_});

    auto at = [&](const char* relative) { return (root_ / relative).string(); };
    EXPECT_EQ(
        found(output.matches),
        (std::vector<std::string>{at(".hidden-note.md") + ": #hiddenfile", at("Target/y.md") + ": #cased",
                                  at("UPPER.MD") + ": #beta", at("a.md") + ": #alpha",
                                  at("big.md") + ": #big", at("sub/deep/c.md") + ": #gamma"}));
    EXPECT_EQ(output.files_scanned, 6u);
    EXPECT_EQ(output.files_skipped, 2u);
    auto gamma = std::ranges::find(output.matches, std::string("gamma"), &FileTagMatch::tag);
    ASSERT_NE(gamma, output.matches.end());
    EXPECT_EQ(gamma->line_number, 2u);
    EXPECT_EQ(gamma->line_text, "#gamma");

    const std::string target = "orvel_backend::services::tag_scanner";
    EXPECT_TRUE(log.contains(log::Level::Warn, target, "skipping oversized markdown file in tag scan"))
        << log.dump();
    EXPECT_TRUE(log.contains(log::Level::Warn, target, "skipping unreadable file in tag scan")) << log.dump();
    auto events = log.events();
    auto oversized = std::ranges::find(events, std::string("skipping oversized markdown file in tag scan"),
                                       &log::Event::message);
    ASSERT_NE(oversized, events.end());
    auto size = std::ranges::find(oversized->fields, std::string("size_bytes"), &log::Field::name);
    ASSERT_NE(size, oversized->fields.end()) << log.dump();
    EXPECT_EQ(size->value, std::to_string(services::tag_scanner::kMaxMarkdownFileBytes + 1));
}

TEST_F(TagWalk, OverlappingRootsScanTheInnerFilesTwice) {
    auto output = services::tag_scanner::walk_roots({root_ / "sub", root_});
    EXPECT_EQ(output.files_scanned, 7u);
    EXPECT_EQ(std::ranges::count(output.matches, std::string("gamma"), &FileTagMatch::tag), 2);
    // Roots are walked in the order given.
    ASSERT_FALSE(output.matches.empty());
    EXPECT_EQ(output.matches.front().tag, "gamma");
}

TEST_F(TagWalk, RootsThatAreFilesHiddenOrMissing) {
    struct Case {
        const char* name;
        fs::path root;
        std::uint32_t files_scanned;
    };
    for (const auto& [name, root, files_scanned] : std::initializer_list<Case>{
             {"a note as the root", root_ / "a.md", 1},
             {"a hidden folder as the root", root_ / ".obsidian", 0},
             {"a missing root", root_ / "missing", 0},
             {"a text file as the root", root_ / "notes.txt", 0},
         }) {
        auto output = services::tag_scanner::walk_roots({root});
        EXPECT_EQ(output.files_scanned, files_scanned) << name;
        EXPECT_EQ(output.files_skipped, 0u) << name;
        EXPECT_EQ(output.matches.size(), files_scanned) << name;
    }
}

}  // namespace
