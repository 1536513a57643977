// Which tools a new conversation gets, against a real database: an explicit
// list, then a preset (the caller's, else the default), then the user's older
// default list, then no restriction.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_tool_resolution_service.hpp"
#include "support/app_harness.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using app_test::query_value;
using services::session_tool_resolution_service::resolve_enabled_tools;
using services::session_tool_resolution_service::ResolvedTools;
using Names = std::vector<std::string>;

const agent::registry::CataloguePairs kPairs = {
    {"fetch_url", "web"},  {"list_rows", "entity_read"}, {"get_row", "entity_read"},
    {"web_search", "web"}, {"read_file", "filesystem"},
};

class SessionToolResolution : public ::testing::Test {
protected:
    void SetUp() override {
        auto pool = support::migrated_database("tool_resolution");
        ASSERT_TRUE(pool);
        pool_ = std::move(pool);
    }

    std::string preset(const std::string& user, const std::string& name, const std::string& categories,
                       const std::string& also_include = "{}") {
        return query_value(*pool_,
                           "INSERT INTO tool_presets (user_id, name, included_categories, also_include) "
                           "VALUES ($1::uuid, $2, $3::text[], $4::text[]) RETURNING preset_id",
                           user, name, categories, also_include);
    }
    void defaults(const std::string& preset_id, const std::string& legacy) {
        query_value(*pool_,
                    "INSERT INTO user_agent_defaults (user_id, default_preset_id, default_enabled_tools) "
                    "VALUES ($1::uuid, $2::uuid, $3::text[]) RETURNING 1",
                    kUser, preset_id.empty() ? std::optional<std::string>() : std::optional(preset_id),
                    legacy);
    }
    Result<ResolvedTools> resolve(std::optional<Names> explicit_tools, std::optional<std::string> preset_id) {
        std::optional<Uuid> id;
        if (preset_id) id = *Uuid::parse(*preset_id);
        return resolve_enabled_tools(*pool_, UserId(*Uuid::parse(kUser)), explicit_tools, id, kPairs);
    }

    static constexpr const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950f";
    static constexpr const char* kStranger = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    std::optional<db::Pool> pool_;
};

TEST_F(SessionToolResolution, FollowsThePrecedence) {
    auto web = preset(kUser, "Web", "{web}", "{get_row,nope}");
    auto empty = preset(kUser, "Nothing", "{}");
    auto strangers = preset(kStranger, "Theirs", "{filesystem}");
    auto gone = Uuid::new_v4().to_string();

    // No defaults row at all.
    EXPECT_EQ(*resolve(std::nullopt, std::nullopt), (ResolvedTools{std::nullopt, std::nullopt}));
    EXPECT_EQ(*resolve(std::nullopt, strangers), (ResolvedTools{std::nullopt, std::nullopt}));

    defaults(web, "{read_file}");
    struct Case {
        const char* label;
        std::optional<Names> explicit_tools;
        std::optional<std::string> preset_id;
        ResolvedTools expected;
    };
    const std::vector<Case> cases = {
        {"explicit empty list wins over a preset", Names{}, web, {Names{}, std::nullopt}},
        {"explicit list kept as given",
         Names{"web_search", "list_rows", "web_search"},
         std::nullopt,
         {Names{"web_search", "list_rows", "web_search"}, std::nullopt}},
        {"default preset, sorted, unknown also_include dropped",
         std::nullopt,
         std::nullopt,
         {Names{"fetch_url", "get_row", "web_search"}, *Uuid::parse(web)}},
        {"caller's preset over the default", std::nullopt, empty, {Names{}, *Uuid::parse(empty)}},
        {"another user's preset: no fallback to the default preset",
         std::nullopt,
         strangers,
         {Names{"read_file"}, std::nullopt}},
        {"a missing preset likewise", std::nullopt, gone, {Names{"read_file"}, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto resolved = resolve(c.explicit_tools, c.preset_id);
        ASSERT_TRUE(resolved) << c.label << ": " << resolved.error().fmt();
        EXPECT_EQ(*resolved, c.expected) << c.label;
    }

    // A deleted default preset reads as none: straight to the older list.
    query_value(*pool_, "DELETE FROM tool_presets WHERE preset_id = $1::uuid RETURNING 1", web);
    EXPECT_EQ(*resolve(std::nullopt, std::nullopt), (ResolvedTools{Names{"read_file"}, std::nullopt}));
    // An older list stored empty is no list.
    query_value(*pool_, "UPDATE user_agent_defaults SET default_enabled_tools = '{}' RETURNING 1");
    EXPECT_EQ(*resolve(std::nullopt, std::nullopt), (ResolvedTools{std::nullopt, std::nullopt}));
}

// Creation checks an explicit list as a later change of a conversation's tools does.
TEST_F(SessionToolResolution, RefusesAnExplicitListNamingNoTool) {
    auto refused = resolve(Names{"list_rows", "List_rows", "nope"}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(refused.error().message(), "Unknown tool name: 'List_rows'");
}

TEST(SessionToolList, AddsTheAlwaysAvailableToolsAndFillsNoList) {
    using services::session_tool_resolution_service::session_tool_list;
    EXPECT_EQ(session_tool_list(Names{"web_search", "add_checklist_item", "web_search"}, false),
              (Names{"add_checklist_item", "complete_checklist_item", "mark_in_progress", "read_tool_result",
                     "skip_checklist_item", "web_search"}));
    EXPECT_EQ(session_tool_list(Names{}, true),
              (Names{"add_checklist_item", "complete_checklist_item", "mark_in_progress", "rag_search",
                     "read_tool_result", "skip_checklist_item"}));
    auto unrestricted = session_tool_list(std::nullopt, true);
    EXPECT_EQ(unrestricted.size(), 99u) << "the base group and rag_search";
    EXPECT_TRUE(std::ranges::is_sorted(unrestricted));
    EXPECT_FALSE(std::ranges::binary_search(unrestricted, std::string("execute_command")));
}

TEST_F(SessionToolResolution, FailsWhenTheDefaultsCannotBeRead) {
    auto preset_id = preset(kUser, "Web", "{web}");
    query_value(*pool_, "ALTER TABLE user_agent_defaults RENAME TO user_agent_defaults_away");
    auto failed = resolve(std::nullopt, preset_id);
    ASSERT_FALSE(failed) << "the default preset is read even when the caller names one";
    EXPECT_EQ(failed.error().kind(), error::ErrorKind::Database);
}

}  // namespace
