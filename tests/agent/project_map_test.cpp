// The project map on real folder trees: the rendered text with its walk
// limits, links that lead out of the root, the map file's freshness rule and
// the note pair put into a model call's messages.

#include "agent/project_map.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/code_outline.hpp"
#include "core/fs.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::project_map;
namespace stdfs = std::filesystem;
using agent::context_assembly::AssembledContext;

void write_file(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const stdfs::path& path) {
    return orvel_backend::fs::read_file(path).value_or("<missing>");
}

std::string header(const stdfs::path& root, std::size_t files) {
    return fmt::format("📁 Project Map\n   Root: {}\n   Files: {} shown\n\n", root.string(), files);
}

class ProjectTree : public ::testing::Test {
protected:
    stdfs::path root() const { return folder_.path() / "app"; }
    void add(const std::string& relative, std::string_view content = "") {
        write_file(root() / relative, content);
    }

    support::TempDir folder_{"project-map"};
};

TEST_F(ProjectTree, RendersFilesGroupedByFolderWithTheirSummaries) {
    constexpr std::string_view kMain =
        "use std::fmt;\nuse serde::Serialize;\n\nstruct Point;\n\nfn main() {}\n";
    constexpr std::string_view kApp = "import React from 'react';\nexport function App() {}\n";
    add("README.md", std::string(2100, 'x'));
    add("src/main.rs", kMain);
    add("src/ui/app.tsx", kApp);
    add("src/ui/Makefile", "all:\n");
    add("data.csv", "a,b\n");
    add("notes/README.MD", "upper-case extension\n");

    EXPECT_EQ(render_tree(root()), header(root(), 3) +
                                       "/\n"
                                       "    README.md  (2KB)\n"
                                       "  src/\n"
                                       "      main.rs  (" +
                                       std::to_string(kMain.size()) +
                                       "B)\n"
                                       "        struct Point\n"
                                       "        fn main\n"
                                       "        deps: serde, std\n"
                                       "  src/ui/\n"
                                       "        app.tsx  (" +
                                       std::to_string(kApp.size()) +
                                       "B)\n"
                                       "          export function App\n"
                                       "          deps: react\n");
}

TEST_F(ProjectTree, FolderLineRepeatsWhenSubfolderFilesSplitAFolder) {
    add("src/a.rs");
    add("src/b/x.rs");
    add("src/c.rs");
    add("src/Z.rs");
    EXPECT_EQ(render_tree(root()), header(root(), 4) +
                                       "  src/\n"
                                       "      Z.rs  (0B)\n"
                                       "      a.rs  (0B)\n"
                                       "  src/b/\n"
                                       "        x.rs  (0B)\n"
                                       "  src/\n"
                                       "      c.rs  (0B)\n");
}

TEST_F(ProjectTree, SelectionSkipsHiddenExcludedAndUnlistedEntries) {
    add("kept.py");
    add(".env");
    add("sub/.env/inside.py");
    add(".hidden/inside.py");
    add(".secret.py");
    add("node_modules/lib/index.js");
    add("deep/target/out.rs");
    add("Build/kept.rs");
    add("types.d.ts");
    add("Makefile");
    auto text = render_tree(root());
    EXPECT_EQ(text, header(root(), 3) +
                        "  Build/\n"
                        "      kept.rs  (0B)\n"
                        "/\n"
                        "    kept.py  (0B)\n"
                        "    types.d.ts  (0B)\n");
}

TEST_F(ProjectTree, SizesAndTheSummaryCutOff) {
    struct Case {
        std::string name;
        std::size_t size;
        std::string shown;
    };
    const std::vector<Case> cases{{"a0.md", 0, "0B"},
                                  {"a1024.md", 1024, "1024B"},
                                  {"a1025.md", 1025, "1KB"},
                                  {"a1m.md", 1048576, "1024KB"}};
    for (const auto& entry : cases) add(entry.name, std::string(entry.size, 'x'));
    auto padded = [](std::size_t size) {
        std::string text = "fn big() {}\n";
        return text + std::string(size - text.size(), ' ');
    };
    add("big/at_limit.rs", padded(kMaxSummarisedFileBytes));
    add("big/over.rs", padded(kMaxSummarisedFileBytes + 1));

    auto text = render_tree(root());
    for (const auto& entry : cases)
        EXPECT_NE(text.find("    " + entry.name + "  (" + entry.shown + ")\n"), std::string::npos)
            << entry.name;
    EXPECT_NE(text.find("      at_limit.rs  (511KB)\n        fn big\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("      over.rs  (512KB)\n")) << text;
}

TEST_F(ProjectTree, SummaryLinesAreCappedPerFile) {
    std::string source;
    for (int i = 0; i < 15; ++i) source += fmt::format("import m{:02}\ndef f{:02}(): pass\n", i, i);
    add("many.py", source);
    auto text = render_tree(root());
    EXPECT_NE(text.find("      def f09\n      deps: m00, m01, m02, m03, m04, m05, m06, m07\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("def f10"), std::string::npos);
}

TEST_F(ProjectTree, WalkStopsAtDepthAndFileCount) {
    add("d1/d2/d3/d4/at_depth_five.rs");
    add("d1/d2/d3/d4/d5/too_deep.rs");
    auto deep = render_tree(root());
    EXPECT_NE(deep.find("  d1/d2/d3/d4/\n            at_depth_five.rs  (0B)\n"), std::string::npos) << deep;
    EXPECT_EQ(deep.find("too_deep"), std::string::npos);

    for (int i = 0; i < 300; ++i) add(fmt::format("a_file_with_a_longer_name_{:03}.rs", i));
    stdfs::remove_all(root() / "d1");
    add("sub/never.rs");  // the root's own 300 files are collected first
    auto text = render_tree(root());
    EXPECT_NE(text.find("   Files: 300 shown\n"), std::string::npos);
    EXPECT_EQ(text.find("never.rs"), std::string::npos);
    ASSERT_GT(text.size(), kMaxMapBytes);
    EXPECT_LE(text.size(), kMaxMapBytes + 17);
    EXPECT_TRUE(text.ends_with("\n... (truncated)\n"));
}

TEST_F(ProjectTree, EmptyOrMissingRootGivesTheHeaderAlone) {
    EXPECT_EQ(render_tree(root()), header(root(), 0));
    stdfs::create_directories(root());
    EXPECT_EQ(render_tree(root()), header(root(), 0));
}

TEST_F(ProjectTree, LinksAreFollowedOnlyInsideTheRoot) {
    const auto outside = folder_.path() / "outside";
    write_file(outside / "secret.rs", "fn secret() {}\n");
    add("src/lib.rs", "fn inside() {}\n");
    stdfs::create_directory_symlink(outside, root() / "out_folder");
    stdfs::create_symlink(outside / "secret.rs", root() / "out_file.rs");
    stdfs::create_symlink(root() / "src" / "lib.rs", root() / "alias.rs");
    stdfs::create_directory_symlink(root(), root() / "src" / "loop");

    auto text = render_tree(root());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("out_"), std::string::npos) << text;
    EXPECT_NE(text.find("    alias.rs  (15B)\n      fn inside\n"), std::string::npos) << text;
    // The link back to the root leads to a folder already listed.
    EXPECT_EQ(text.find("loop"), std::string::npos) << text;
}

class ProjectMapFile : public ProjectTree {
protected:
    void SetUp() override { add("main.py", "def main(): pass\n"); }
    stdfs::path map() const { return map_file_of(root()); }
    void age_map(stdfs::file_time_type at) {
        write_file(map(), "earlier map");
        stdfs::last_write_time(map(), at);
    }
};

TEST_F(ProjectMapFile, RegeneratedWhenMissingStaleOrFromTheFuture) {
    const auto now = stdfs::file_time_type::clock::now();
    ASSERT_TRUE(refresh_map_file(root(), now));
    EXPECT_EQ(read(map()), render_tree(root()));

    struct Case {
        std::string label;
        stdfs::file_time_type modified;
        bool is_kept;
    };
    for (const auto& [label, modified, is_kept] : std::vector<Case>{
             {"exactly an hour old", now - kMapFreshFor, true},
             {"a minute old", now - std::chrono::minutes(1), true},
             {"an hour and a nanosecond old", now - kMapFreshFor - std::chrono::nanoseconds(1), false},
             {"dated in the future", now + std::chrono::seconds(5), false},
         }) {
        age_map(modified);
        ASSERT_TRUE(refresh_map_file(root(), now)) << label;
        EXPECT_EQ(read(map()) == "earlier map", is_kept) << label;
    }
}

TEST_F(ProjectMapFile, ProjectFolderThatCannotBeMadeFailsTheRefresh) {
    write_file(root() / ".morvex", "a file in the way");
    auto blocked = refresh_map_file(root());
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message().starts_with("Failed to create .morvex: "))
        << blocked.error().message();

    // A .morvex link that leads out of the root would put the map elsewhere.
    const auto elsewhere = folder_.path() / "elsewhere";
    stdfs::create_directories(elsewhere);
    stdfs::remove(root() / ".morvex");
    stdfs::create_directory_symlink(elsewhere, root() / ".morvex");
    auto outside = refresh_map_file(root());
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().message().starts_with("Failed to create .morvex: "))
        << outside.error().message();
    EXPECT_TRUE(stdfs::is_empty(elsewhere));
}

TEST_F(ProjectMapFile, WriteFailureIsReported) {
    stdfs::create_directories(map());  // a folder where the file should go
    stdfs::last_write_time(map(), stdfs::file_time_type::clock::now() - std::chrono::hours(2));
    auto failed = refresh_map_file(root());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Failed to write folder_structure.md: "))
        << failed.error().message();
}

AssembledContext context_of(std::size_t messages, std::uint32_t summary_tokens) {
    AssembledContext context;
    for (std::size_t i = 0; i < messages; ++i) {
        context.messages_for_llm.push_back(llm_core::Message::user_text(fmt::format("message {}", i)));
        context.message_iterations.push_back(static_cast<std::uint32_t>(i));
    }
    context.summary_tokens = summary_tokens;
    return context;
}

const llm_core::ToolUseBlock& tool_use_of(const llm_core::Message& message) {
    return std::get<llm_core::ToolUseBlock>(message.content.at(0).value);
}
const llm_core::ToolResultBlock& tool_result_of(const llm_core::Message& message) {
    return std::get<llm_core::ToolResultBlock>(message.content.at(0).value);
}

TEST_F(ProjectMapFile, NotePairGoesInFrontOrBehindTheSummary) {
    const auto other_root = folder_.path() / "other";
    stdfs::create_directories(other_root);
    for (auto [summary_tokens, position] :
         std::initializer_list<std::pair<std::uint32_t, std::size_t>>{{0, 0}, {7, 1}}) {
        auto context = context_of(3, summary_tokens);
        ASSERT_TRUE(build_project_map({root(), other_root}, context));
        ASSERT_EQ(context.messages_for_llm.size(), 5u);
        ASSERT_EQ(context.message_iterations.size(), 5u);
        const auto& call = context.messages_for_llm[position];
        const auto& result = context.messages_for_llm[position + 1];
        EXPECT_EQ(call.role, llm_core::Role::Assistant);
        EXPECT_EQ(result.role, llm_core::Role::User);
        EXPECT_EQ(tool_use_of(call).name, "project_structure");
        EXPECT_EQ(tool_use_of(call).input, nlohmann::json::object());
        EXPECT_EQ(tool_use_of(call).id.size(), 45u);
        EXPECT_TRUE(tool_use_of(call).id.starts_with("proj_map_"));
        EXPECT_EQ(tool_result_of(result).tool_use_id, tool_use_of(call).id);
        EXPECT_EQ(tool_result_of(result).is_error, false);
        EXPECT_EQ(
            tool_result_of(result).content,
            "📁 Project structure saved to `" + map().string() +
                "`. Read it with `read_file` when needed.\nAuto-refreshed hourly from the project root.");
        EXPECT_EQ(context.message_iterations[position], std::nullopt);
        EXPECT_EQ(context.message_iterations[position + 1], std::nullopt);
        EXPECT_EQ(context.message_iterations[position + 2], position == 0 ? 0u : 1u)
            << "the rest moved back two";
    }
    EXPECT_TRUE(stdfs::exists(map()));
    EXPECT_FALSE(stdfs::exists(other_root / ".morvex")) << "only the first write root is mapped";

    auto first = context_of(0, 0);
    auto second = context_of(0, 0);
    ASSERT_TRUE(build_project_map({root()}, first));
    ASSERT_TRUE(build_project_map({root()}, second));
    EXPECT_NE(tool_use_of(first.messages_for_llm[0]).id, tool_use_of(second.messages_for_llm[0]).id);
}

TEST_F(ProjectMapFile, NothingHappensWithoutAnExistingFirstRoot) {
    for (const auto& roots :
         std::vector<std::vector<stdfs::path>>{{}, {folder_.path() / "missing", root()}}) {
        auto context = context_of(2, 0);
        ASSERT_TRUE(build_project_map(roots, context));
        EXPECT_EQ(context.messages_for_llm.size(), 2u);
        EXPECT_EQ(context.message_iterations.size(), 2u);
    }
    EXPECT_FALSE(stdfs::exists(root() / ".morvex"));
    EXPECT_FALSE(stdfs::exists(folder_.path() / "missing"));
}

TEST_F(ProjectMapFile, FailureLeavesTheMessagesAsTheyWere) {
    write_file(root() / ".morvex", "a file in the way");
    auto context = context_of(2, 0);
    auto built = build_project_map({root()}, context);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().message().starts_with("Failed to create .morvex: "));
    EXPECT_EQ(context.messages_for_llm.size(), 2u);
    EXPECT_EQ(context.message_iterations.size(), 2u);
}

}  // namespace
