// The lookup in the documentation tree built into the program: locations
// compared component by component, depth-first search order, and misses.

#include "agent/docs_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvel_backend::agent::tools::docs;

DocTreeEntry page(std::string location, std::string_view contents) {
    return {DocTreeEntry::Kind::File, std::move(location), {}, contents};
}

// Two sections of pages, plus a nested folder whose location also matches a
// later sibling's under the lookup's rules: the first in search order wins.
const DocTreeFolder& fixture() {
    static const DocTreeFolder tree{
        "",
        {
            {DocTreeEntry::Kind::Folder,
             "agent",
             {page("agent/overview.md", "agent overview"),
              page("agent/tools.md", "agent tools"),
              {DocTreeEntry::Kind::Folder, "agent/x", {page("agent/x/deep.md", "first deep")}, {}}},
             {}},
            {DocTreeEntry::Kind::Folder, "data", {page("data/rows.md", "rows")}, {}},
            {DocTreeEntry::Kind::Folder, "later", {page("agent//x/deep.md", "second deep")}, {}},
        },
    };
    return tree;
}

TEST(DocsTree, FindsEntriesByComponents) {
    struct Case {
        std::string_view wanted;
        std::string_view found;  // contents of the file, "folder:<location>", or "" for a miss
    };
    for (auto [wanted, found] : std::initializer_list<Case>{
             {"agent/overview.md", "agent overview"},
             {"agent\\overview.md", "agent overview"},
             {"agent//overview.md", "agent overview"},
             {"agent/overview.md/", "agent overview"},
             {"agent/./overview.md", "agent overview"},
             {"data/rows.md", "rows"},
             {"agent", "folder:agent"},
             {"agent/x/deep.md", "first deep"},
             {"Agent/overview.md", ""},
             {"agent/overview", ""},
             {"./agent/overview.md", ""},
             {"/agent/overview.md", ""},
             {"agent/../agent/overview.md", ""},
             {"", ""},
             {"nowhere/page.md", ""},
         }) {
        auto entry = find_doc_entry(fixture(), wanted);
        std::string got = !entry               ? ""
                          : entry->is_folder() ? "folder:" + entry->location
                                               : std::string(entry->contents);
        EXPECT_EQ(got, found) << "wanted: '" << wanted << "'";
    }
    // The folder given is never itself a match.
    DocTreeFolder root{"agent", fixture().entries.front().entries};
    EXPECT_EQ(find_doc_entry(root, "agent"), nullptr);
}

TEST(DocsTree, EmbeddedPagesAreTwoLevelsOfMarkdownInNameOrder) {
    const auto& docs = embedded_docs();
    ASSERT_FALSE(docs.entries.empty());
    std::string previous;
    for (const auto& section : docs.entries) {
        EXPECT_TRUE(section.is_folder()) << section.location;
        EXPECT_LT(previous, section.location);
        previous = section.location;
        std::string previous_page;
        for (const auto& file : section.entries) {
            EXPECT_FALSE(file.is_folder());
            EXPECT_TRUE(file.location.starts_with(section.location + "/") && file.location.ends_with(".md"))
                << file.location;
            EXPECT_LT(previous_page, file.location);
            previous_page = file.location;
            EXPECT_EQ(find_doc_entry(docs, file.location), &file);
        }
    }
    auto overview = find_doc_entry(docs, "agent\\overview.md");
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->contents.starts_with("# The agent\n"));
}

}  // namespace
