// The experience library block: the front-matter line readers, the listing
// order and cap, and which folder counts, from small folders on disk.

#include "agent/experience_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::experience_context;
namespace stdfs = std::filesystem;

TEST(Frontmatter, ValueTakesTheFirstNonEmptyValueOfTheKeyAtColumnOne) {
    struct Case {
        const char* text;
        std::optional<std::string_view> value;
    };
    for (const auto& [text, value] : std::initializer_list<Case>{
             {"title:\ntitle: \"Real\"", "Real"},
             {"title: \"\"", std::nullopt},
             {"titles: x", std::nullopt},
             {"  title: x", std::nullopt},
             {"title:x", "x"},
             {"title: 'x'", "'x'"},
             {"title: \"x", "\"x"},
             {"kind: error\r\ntitle:  Spaced  \r\n", "Spaced"},
         }) {
        EXPECT_EQ(frontmatter_value(text, "title"), value) << text;
    }
}

TEST(Frontmatter, ListReadsBlockAndInlineForms) {
    using List = std::vector<std::string>;
    struct Case {
        const char* text;
        List items;
    };
    for (const auto& [text, items] : std::initializer_list<Case>{
             {"tags:\n  - a\n  - \"b\"\n\n  -\n  -x\n  - \n  - \"\"\nnext: 1\n- c", {"a", "b", ""}},
             {"tags: [a, \"b\", , c]", {"a", "b", "c"}},
             {"tags: [ ]", {}},
             {"tags: notes", {}},
             {"tags: [a, b\n- c", {"c"}},
             {"tags:\n- 'q'\ntags:\n- r\nother: x\n- s", {"'q'", "r"}},
             {"title: x", {}},
         }) {
        EXPECT_EQ(frontmatter_list(text, "tags"), items) << text;
    }
}

class ExperienceLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = stdfs::temp_directory_path() / ("morvex-experience-" + Uuid::new_v4().to_string());
        stdfs::create_directories(root_);
        roots_ = {root_.string()};
    }
    void TearDown() override { stdfs::remove_all(root_); }

    void record(const stdfs::path& path, std::string_view front) {
        stdfs::create_directories(path.parent_path());
        std::ofstream(path) << "---\n" << front << "\n---\nbody\n";
    }

    stdfs::path root_;
    std::vector<std::string> roots_;
};

TEST_F(ExperienceLibrary, ShowsTheTwentyMostFrequentWithMarkersPathsAndTags) {
    auto folder = root_ / ".morvex/experiences";
    for (int index = 0; index < 25; ++index)
        record(folder / "errors" / ("e" + std::to_string(index) + ".md"),
               "kind: error\ntitle: E" + std::to_string(index) +
                   "\nfrequency: " + std::to_string(index < 20 ? 5 : 1));
    record(folder / "practices/top.md",
           "kind: practice\ntitle: Top\npattern: always\ntags: [a, b]\nfrequency: +9");
    record(folder / "practices/odd.md", "kind: errors\nfrequency: -3");
    record(folder / "practices/upper.MD", "kind: practice\ntitle: Upper\nfrequency: 99");
    std::ofstream(folder / "practices/single.md") << "--- only one rule\n";

    auto entries = list_experiences(folder);
    ASSERT_EQ(entries.size(), 27u);
    EXPECT_EQ(entries[0].title, "Top");
    EXPECT_EQ(entries[0].frequency, 9u);
    EXPECT_EQ(entries.back().frequency, 1u);

    agent::context_assembly::AssembledContext context;
    project_experience_block(context, roots_);
    ASSERT_EQ(context.messages_for_llm.size(), 2u);
    auto text = context.messages_for_llm[1].content[0].get_if<llm_core::ToolResultBlock>()->content;
    EXPECT_TRUE(
        text.starts_with("\U0001F4DA Project experience library (20 entries shown of 27 total)\n\n"
                         "\u2713 **Top** \u2014 always\n   _path_: " +
                         (folder / "practices/top.md").string() + "\n   _tags_: a, b\n\n\u2718 **E"))
        << text;
    EXPECT_TRUE(text.ends_with(".md\n")) << "lines joined with line feeds: one break after the last path";
    EXPECT_EQ(text.find("**E20**"), std::string::npos) << "the less frequent are left out";
    EXPECT_EQ(text.find("odd.md"), std::string::npos);

    auto odd =
        std::ranges::find_if(entries, [](const ExperienceEntry& entry) { return entry.kind == "errors"; });
    ASSERT_NE(odd, entries.end());
    EXPECT_EQ(experience_index_text({*odd}).substr(experience_index_text({*odd}).find("\n\n") + 2, 9),
              "\u2022 ****\n");
}

TEST_F(ExperienceLibrary, MorvexFolderWinsAndNeedsErrorsOrPractices) {
    stdfs::create_directories(root_ / ".morvex/experiences");
    record(root_ / ".orvel/experiences/errors/e.md", "kind: error\ntitle: E");
    EXPECT_EQ(experiences_dir(roots_), root_ / ".morvex/experiences");
    agent::context_assembly::AssembledContext context;
    project_experience_block(context, roots_);
    EXPECT_TRUE(context.messages_for_llm.empty());

    stdfs::remove_all(root_ / ".morvex");
    EXPECT_EQ(experiences_dir(roots_), root_ / ".orvel/experiences");
    record(root_ / ".orvel/experiences/practices/p.md", "kind: practice\ntitle: P");
    project_experience_block(context, roots_);
    EXPECT_EQ(context.messages_for_llm.size(), 2u) << "practices alone are enough";
    EXPECT_FALSE(experiences_dir({}));
}

TEST_F(ExperienceLibrary, RecordsLinkedFromOutsideTheRootAreNotListed) {
    auto outside = root_.string() + "-outside";
    stdfs::create_directories(outside);
    std::ofstream(outside + "/secret.md") << "---\nkind: error\ntitle: Secret\n---\n";
    stdfs::create_directories(root_ / ".morvex/experiences/errors");
    stdfs::create_symlink(outside + "/secret.md", root_ / ".morvex/experiences/errors/secret.md");
    record(root_ / ".morvex/experiences/errors/own.md", "kind: error\ntitle: Own");

    auto entries = list_experiences(root_ / ".morvex/experiences", root_);
    stdfs::remove_all(outside);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Own");
}

}  // namespace
