// What the turn loop and the model see of the entity read tools besides
// their results: the input contracts, the stash decision and the notices
// that stand for a stashed result.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "agent/registry.hpp"
#include "tools/entities/provide.hpp"
#include "tools/entities/stash_notices.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;

TEST(EntityToolStashNotices, SummariseTheResultsOwnFigures) {
    struct Case {
        std::string (*notice)(std::string_view);
        std::string body;
        std::string expected;  // "#" stands for the body's size
    };
    const Case cases[] = {
        {entity_tools::row_summary,
         R"n({"has_more":true,"limit":20,"offset":40,"rows":[],"total_count":20})n",
         "20 rows (limit 20, offset 40, has_more: true) (# bytes total)"},
        {entity_tools::row_summary, "[1,2]", "0 rows (limit 0, offset 0, has_more: false) (# bytes total)"},
        {entity_tools::row_summary, R"n({"total_count":-1,"limit":"5","has_more":1})n",
         "0 rows (limit 0, offset 0, has_more: false) (# bytes total)"},
        {entity_tools::row_summary, "rows!", "(list_rows result \u2014 # bytes; couldn't parse for summary)"},
        {entity_tools::search_summary,
         R"n({"count":2,"entity_type_name":"Tasks","field":"title","query":"a\"b\\c"})n",
         R"n(2 matches in Tasks.title for "a\"b\\c" (# bytes total))n"},
        {entity_tools::search_summary, R"n({"count":1,"field":"title"})n",
         R"n(1 matches in (?).title for "(?)" (# bytes total))n"},
        {entity_tools::search_summary, "{",
         "(search_rows result \u2014 # bytes; couldn't parse for summary)"},
        {entity_tools::fulltext_summary,
         R"n({"matches":[{"entity_type_name":"Songs"},{"entity_type_name":"Songs"},{"x":1},{"entity_type_name":"Events"}],"query":"da\nnce","returned":4,"total_matches":9})n",
         R"n(4/9 matches for "da\nnce" across types: [Songs, Events] (# bytes total))n"},
        {entity_tools::fulltext_summary, R"n({"query":"x","returned":3})n",
         R"n(3/3 matches for "x" across types: [] (# bytes total))n"},
        {entity_tools::fulltext_summary, "",
         "(fulltext_search result \u2014 # bytes; couldn't parse for summary)"},
    };
    for (const auto& c : cases) {
        auto expected = c.expected;
        expected.replace(expected.find('#'), 1, std::to_string(c.body.size()));
        EXPECT_EQ(c.notice(c.body), expected) << c.body;
    }
}

TEST(EntityToolCatalogue, ContractsAndStashDecisions) {
    entity_tools::provide_executors();
    auto registry = agent::registry::new_tool_registry();
    struct Case {
        const char* tool;
        Json required;
        std::size_t threshold;
    };
    const Case cases[] = {
        {"list_entity_types", Json::array(), 4096},
        {"get_entity_type", {"entity_type_id"}, 4096},
        {"get_row", {"row_id"}, 4096},
        {"list_rows", {"entity_type_id"}, 1024},
        {"search_rows", {"entity_type_id", "field", "query"}, 1024},
        {"query_rows", {"entity_type_id"}, 4096},
        {"aggregate", {"entity_type_id", "aggregation"}, 4096},
        {"get_named_aggregates", {"entity_type_id"}, 4096},
        {"fulltext_search", {"query"}, 0},
    };
    for (const auto& c : cases) {
        const auto* tool = registry.find(c.tool);
        ASSERT_NE(tool, nullptr) << c.tool;
        auto schema = tool->definition().input_schema;
        EXPECT_EQ(schema["required"], c.required) << c.tool;
        // Every required key is a property the model is told about.
        for (const auto& key : c.required)
            EXPECT_TRUE(schema["properties"].contains(key)) << c.tool << " " << key;
        EXPECT_EQ(registry.stash_threshold_of(c.tool), c.threshold) << c.tool;
    }
    EXPECT_EQ(registry.find("get_named_aggregates")->definition().description.size(), 798u);

    std::string rows = R"({"has_more":false,"limit":20,"offset":0,"rows":[],"total_count":0})";
    EXPECT_EQ(
        registry.stash_summary_of("list_rows", rows),
        "0 rows (limit 20, offset 0, has_more: false) (" + std::to_string(rows.size()) + " bytes total)");
    EXPECT_EQ(registry.stash_summary_of("get_row", "{}"), agent::tool::default_stash_summary(2));
}

}  // namespace
