// What a message carries into its turn, on a real folder tree: which pinned
// files, folders and code symbols reach the history (and under which ids),
// which are refused without ever being read, and the texts of attached
// context and resolved command approvals.

#include "conversations/message_references.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::routes::agent;
namespace fs = std::filesystem;
using nlohmann::json;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// One synthetic exchange as the history holds it.
struct Exchange {
    std::string id;
    std::string tool;
    json input;
    std::string result;
    bool is_error = false;
};

std::vector<Exchange> exchanges(const HistoryView& history) {
    std::vector<Exchange> found;
    for (std::size_t index = 0; index + 1 < history.messages.size(); index += 2) {
        const auto* call = history.messages[index].content.at(0).get_if<llm_core::ToolUseBlock>();
        const auto* answer = history.messages[index + 1].content.at(0).get_if<llm_core::ToolResultBlock>();
        if (!call || !answer) continue;
        EXPECT_EQ(answer->tool_use_id, call->id);
        found.push_back(
            {call->id, call->name, call->input, answer->content, answer->is_error.value_or(false)});
    }
    return found;
}

// proj/                 the read root
//   notes.md            "plain notes"
//   exact.txt           exactly the size cap
//   over.txt            one byte over it
//   nul_last.bin        NUL as the 4096th byte: binary
//   nul_after.txt       NUL as the 4097th byte: text
//   bad_utf8.txt        an invalid byte
//   sub/ .hidden b.txt a.txt
//   escape.md ->  ../outside/secret.md
// outside/secret.md     never to be read
class PinnedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        auto base = dir_.path();
        root_ = fs::canonical(base) / "proj";
        write_file(root_ / "notes.md", "plain notes");
        write_file(root_ / "exact.txt", std::string(kMaxPinnedFileBytes, 'e'));
        write_file(root_ / "over.txt", std::string(kMaxPinnedFileBytes + 1, 'o'));
        write_file(root_ / "nul_last.bin", std::string(4095, 'a') + std::string(1, '\0'));
        write_file(root_ / "nul_after.txt", std::string(4096, 'a') + std::string(1, '\0'));
        write_file(root_ / "bad_utf8.txt",
                   "a\xff"
                   "b");
        write_file(root_ / "sub" / ".hidden", "h");
        write_file(root_ / "sub" / "b.txt", "b");
        write_file(root_ / "sub" / "a.txt", "a");
        write_file(fs::canonical(base) / "outside" / "secret.md", "TOP SECRET");
        fs::create_symlink("../outside/secret.md", root_ / "escape.md");
    }

    std::string at(std::string_view name) const { return (root_ / name).string(); }

    support::TempDir dir_{"morvex-pins"};
    fs::path root_;
};

TEST_F(PinnedPaths, FilesInsideTheRootsAreShownAndEverythingElseIsLeftUnread) {
    struct Case {
        std::string entry;
        bool is_injected;
    };
    std::vector<Case> cases = {
        {"", false},                                            // 0: empty, skipped silently
        {at("notes.md"), true},                                 // 1
        {at("escape.md"), false},                               // 2: link out of the root
        {(dir_.path() / "outside/secret.md").string(), false},  // 3: outside
        {at("exact.txt"), true},                                // 4
        {at("over.txt"), false},                                // 5: over the cap
        {at("nul_last.bin"), false},                            // 6: binary
        {at("nul_after.txt"), true},                            // 7
        {at("sub"), false},                                     // 8: a folder
        {at("missing.md"), false},                              // 9
        {at("notes.md"), true},                                 // 10: the same file again
    };
    std::vector<std::string> entries;
    for (const auto& c : cases) entries.push_back(c.entry);
    HistoryView history;
    inject_pinned_files(history, entries, {root_});

    std::vector<std::string> expected_ids;
    for (std::size_t index = 0; index < cases.size(); ++index)
        if (cases[index].is_injected) expected_ids.push_back("pin_" + std::to_string(index));
    auto shown = exchanges(history);
    std::vector<std::string> ids;
    for (const auto& exchange : shown) ids.push_back(exchange.id);
    EXPECT_EQ(ids, expected_ids);
    for (const auto& exchange : shown) {
        EXPECT_EQ(exchange.tool, "read_file");
        EXPECT_EQ(exchange.result.find("TOP SECRET"), std::string::npos);
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].input, json({{"path", at("notes.md")}}));
    EXPECT_EQ(shown[0].result, "File: " + at("notes.md") + " (11 bytes)\n\nplain notes");
    for (auto iteration : history.iterations) EXPECT_EQ(iteration, 0u) << "injected entries are pinned";
    for (const auto& id : history.message_ids) EXPECT_FALSE(id) << "injected entries are never stored";
}

TEST_F(PinnedPaths, InvalidUtf8IsReplacedAndNoRootsDropEverything) {
    HistoryView history;
    inject_pinned_files(history, {at("bad_utf8.txt")}, {root_});
    auto shown = exchanges(history);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(
        shown[0].result.ends_with("(3 bytes)\n\na\xEF\xBF\xBD"
                                  "b"))
        << shown[0].result;

    HistoryView without_roots;
    inject_pinned_files(without_roots, {at("notes.md")}, {});
    inject_pinned_directories(without_roots, {at("sub")}, {});
    EXPECT_EQ(without_roots.size(), 0u);
}

TEST_F(PinnedPaths, FoldersAreListedWithoutHiddenEntriesAndFilesAreRefused) {
    HistoryView history;
    inject_pinned_directories(history, {at("notes.md"), at("sub"), (dir_.path() / "outside").string()},
                              {root_});
    auto shown = exchanges(history);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].id, "pindir_1");
    EXPECT_EQ(shown[0].tool, "list_directory");
    EXPECT_EQ(shown[0].result, "Directory: " + at("sub") + "\na.txt\nb.txt\n");
}

TEST_F(PinnedPaths, ASymbolIsCutFromItsFileByTheOutline) {
    write_file(root_ / "calc.py",
               "import os\n\ndef add(a, b):\n    return a + b\n\ndef sub(a, b):\n    return a - b\n");
    write_file(dir_.path() / "outside" / "calc.py", "def add(a, b):\n    return 0\n");
    HistoryView history;
    inject_invoked_symbols(history,
                           {{(dir_.path() / "outside" / "calc.py").string(), "add"},  // outside: dropped
                            {at("calc.py"), "sub"},
                            {at("calc.py"), "missing"},  // not in the outline: dropped
                            {at("calc.py"), "add"}},
                           {root_});
    auto shown = exchanges(history);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id, "symbol_inv_1");
    EXPECT_EQ(shown[0].tool, "get_symbol_source");
    EXPECT_EQ(shown[0].input, json({{"path", at("calc.py")}, {"symbol", "sub"}}));
    EXPECT_TRUE(shown[0].result.starts_with(at("calc.py") + " (lines 6-7, ")) << shown[0].result;
    EXPECT_TRUE(shown[0].result.ends_with("\n\ndef sub(a, b):\n    return a - b")) << shown[0].result;
    EXPECT_EQ(shown[1].id, "symbol_inv_3");
}

ChunkHit chunk(std::string title, std::optional<std::vector<std::string>> breadcrumbs, std::int32_t tokens) {
    auto content = "body of " + title;
    return {Uuid(), std::move(title), std::move(breadcrumbs), "file", json::object(), std::move(content),
            tokens};
}

TEST(AttachedContext, SourcesAreNumberedOnFromEarlierAttachments) {
    auto one = join_context_blocks({chunk("Guide", std::vector<std::string>{"docs", "intro"}, 7)}, 4);
    EXPECT_TRUE(one.starts_with("Context attached: 1 chunk · ~7 tokens.\n\nREMINDER:")) << one;
    EXPECT_TRUE(one.ends_with("\n\n---\n\nSource [4]: Guide → docs › intro\nbody of Guide")) << one;

    auto two =
        join_context_blocks({chunk("A", std::nullopt, 2), chunk("B", std::vector<std::string>{}, 3)}, 1);
    EXPECT_TRUE(two.starts_with("Context attached: 2 chunks · ~5 tokens.")) << two;
    EXPECT_NE(two.find("Source [1]: A\nbody of A\n\n---\n\nSource [2]: B\nbody of B"), std::string::npos)
        << two;

    HistoryView history;
    push_synthetic_exchange(history, "attach_ctx_x", "attach_context", {{"chunk_ids", {"a", "b", "c"}}},
                            "...");
    push_synthetic_exchange(history, "attach_ctx_x", "attach_context", {{"skill", "no ids"}}, "...");
    push_synthetic_exchange(history, "pin_0", "read_file", {{"chunk_ids", {"d"}}}, "...");
    EXPECT_EQ(next_source_number(history), 4u) << "three ids attached before, found or not";
}

TEST(ResolvedCommands, EachOutcomeIsSummarisedFromWhatTheResultHolds) {
    struct Case {
        const char* name;
        CommandApprovalOutcome outcome;
        std::string summary;
    };
    std::vector<Case> cases = {
        {"executed with output",
         {"make", "executed", json{{"exit_code", 0}, {"stdout", "done\n"}, {"stderr", ""}}, std::nullopt},
         "$ make\nstatus: executed; exit code: 0\n--- stdout ---\ndone\n"},
        {"negative exit code and stderr",
         {"ls x", "failed", json{{"exit_code", -1}, {"stderr", "no x"}}, std::string("boom")},
         "$ ls x\nstatus: failed; exit code: -1\nerror: boom\n--- stderr ---\nno x"},
        {"non-integer exit codes and blank output",
         {"a", "executed", json{{"exit_code", 1.5}, {"stdout", " \n\n"}, {"stderr", 3}}, std::nullopt},
         "$ a\nstatus: executed"},
        {"exit code as text",
         {"b", "executed", json{{"exit_code", "0"}}, std::nullopt},
         "$ b\nstatus: executed"},
        {"empty error still shown",
         {"c", "rejected", std::nullopt, std::string()},
         "$ c\nstatus: rejected\nerror: "},
        {"result that is no object",
         {"d", "approved", json::array({1}), std::nullopt},
         "$ d\nstatus: approved"},
    };
    for (const auto& c : cases) EXPECT_EQ(command_outcome_summary(c.outcome), c.summary) << c.name;

    auto text = command_outcomes_text({"$ a\nstatus: x", "$ a\nstatus: x"});
    EXPECT_TRUE(text.starts_with("[Command approval results — ")) << text;
    EXPECT_TRUE(text.ends_with("pending changes.]\n\n$ a\nstatus: x\n\n$ a\nstatus: x")) << text;
}

}  // namespace
