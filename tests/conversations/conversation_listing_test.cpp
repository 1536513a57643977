// The conversation list over HTTP: its filters, orderings and pages, the
// full-text search with its tiers, ranks, hits and workflow runs (search
// text with % _ and quotes is plain text), the message hits inside one
// conversation; the list's query normalisation and the release of a
// conversation from pooled MCP server processes.

#include "conversations/conversation_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "conversations/mcp_process_pool.hpp"
#include "conversations/reading_fixture.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace listing = services::conversation_listing;
namespace mcp_pool = services::mcp_process_pool;

constexpr std::string_view kList = "/api/agent/conversations";
constexpr std::string_view kEntryPointId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

class ConversationList : public ConversationReadingTest {
protected:
    std::vector<std::string> ids(std::string_view query) const {
        auto answer = client().get(std::string(kList) + std::string(query));
        EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
        auto page = answer.json();
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["session_id"]);
        return out;
    }
};

TEST_F(ConversationList, FiltersAndOrderings) {
    auto a = session({.title = "a", .created_seconds_ago = 100});
    message(a, "user", "recent", 1);
    auto b = session({.title = "b", .status = "completed", .created_seconds_ago = 50});
    auto c = session({.title = "c",
                      .status = "archived",
                      .entry_point = "entity_type",
                      .entry_point_id = std::string(kEntryPointId),
                      .created_seconds_ago = 10});
    auto worker = session({.parent = a, .created_seconds_ago = 5});
    session({.user = new_user(), .created_seconds_ago = 0});

    using Ids = std::vector<std::string>;
    struct Case {
        std::string query;
        Ids expected;
    };
    for (const auto& [query, expected] : std::vector<Case>{
             {"", {a, c, b}},
             {"?sort=created", {c, b, a}},
             {"?sort=%20created%20", {c, b, a}},
             {"?sort=Created", {a, c, b}},
             {"?include_workers=true", {a, worker, c, b}},
             {"?include_workers=false", {a, c, b}},
             {"?status=active,completed", {a, b}},
             {"?status=%20active%20,%20completed%20,", {a, b}},
             {"?status=,,,", {a, c, b}},
             {"?entry_point=entity_type", {c}},
             {"?entry_point=entity_type%20", {}},
             {"?entry_point_id=" + std::string(kEntryPointId), {c}},
             {"?after=1", {c, b}},
             {"?after=%2B1", {c, b}},
             {"?after=abc", {a, c, b}},
             {"?after=-1", {a, c, b}},
             {"?after=0", {a, c, b}},
             {"?after=%201", {a, c, b}},
             {"?q=%20%20", {a, c, b}},
             {"?unknown=1", {a, c, b}},
         }) {
        EXPECT_EQ(ids(query), expected) << query;
    }
    for (auto query :
         {"?include_workers=1", "?entry_point_id=nope", "?status=active&status=archived", "?after=1&after=2"})
        EXPECT_EQ(client().get(std::string(kList) + query).status, 400) << query;

    auto items = ordered(client().get(std::string(kList) + "?sort=created"))["items"];
    EXPECT_EQ(keys(items[1]),
              (std::vector<std::string>{"session_id", "entry_point", "entry_point_id", "title", "status",
                                        "model", "message_count", "total_input_tokens", "total_output_tokens",
                                        "created_at", "updated_at", "last_message_at"}))
        << "a plain listing has no search keys";
    EXPECT_EQ(items[1]["message_count"], 0);
    EXPECT_TRUE(items[1]["last_message_at"].is_null());
    EXPECT_EQ(items[0]["entry_point_id"], kEntryPointId);
    EXPECT_EQ(items[2]["message_count"], 1);
}

TEST_F(ConversationList, PagesHoldFiftyAndTiesGoBySessionId) {
    query_value(main_pool(),
                "INSERT INTO agent_sessions (user_id, model, system_prompt) "
                "SELECT $1::uuid, 'm', '' FROM generate_series(1, 51)",
                user_);
    auto first = client().get(std::string(kList)).json();
    ASSERT_EQ(first["items"].size(), 50u);
    EXPECT_EQ(first["next_cursor"], "50");
    std::vector<std::string> page;
    for (const auto& item : first["items"]) page.push_back(item["session_id"]);
    EXPECT_TRUE(std::is_sorted(page.begin(), page.end())) << "equal activity falls back to the id";

    auto second = client().get(std::string(kList) + "?after=50");
    auto body = ordered(second);
    ASSERT_EQ(body["items"].size(), 1u);
    EXPECT_TRUE(body["next_cursor"].is_null()) << second.body;
    EXPECT_GT(body["items"][0]["session_id"].get<std::string>(), page.back());
}

TEST_F(ConversationList, SearchRanksTitleMatchesFirstAndCarriesHitsAndRuns) {
    auto by_messages = session({.title = "Other"});
    auto triple = message(by_messages, "assistant", "harvest harvest harvest", 50);
    auto oldest = message(by_messages, "user", "early harvest begins", 40);
    auto older = message(by_messages, "user", "a harvest report", 30);
    message(by_messages, "user", "one more harvest", 20);
    message(by_messages, "user", "nothing to see", 10);
    message_with_content(
        by_messages, "assistant",
        json::array(
            {{{"type", "tool_use"}, {"id", "t1"}, {"name", "grep"}, {"input", {{"pattern", "harvest"}}}}}));
    auto by_title = session({.title = "Harvest schedule", .created_seconds_ago = 100});
    session({.title = "Unrelated"});

    for (auto [started, completed] : std::initializer_list<std::pair<const char*, const char*>>{
             {"2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"},
             {"2026-01-01T00:00:00Z", "2026-01-03T00:00:00Z"},
             {"2026-02-01T00:00:00Z", nullptr}}) {
        query_value(
            main_pool(),
            "INSERT INTO unified_workflow_runs (workflow_id, user_id, execution_mode, session_ids, "
            "started_at, "
            "completed_at) VALUES (gen_random_uuid(), $1::uuid, 'agent', ARRAY[$2::uuid], $3::timestamptz, "
            "$4::timestamptz)",
            user_, by_messages, started, completed ? std::optional<std::string>(completed) : std::nullopt);
    }

    auto answer = client().get(std::string(kList) + "?q=%20Harvest%20");
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto items = ordered(answer)["items"];
    ASSERT_EQ(items.size(), 2u);

    const auto& title_hit = items[0];
    EXPECT_EQ(title_hit["session_id"], by_title);
    EXPECT_EQ(title_hit["match_tier"], 1);
    EXPECT_EQ(title_hit["total_matches"], 0);
    EXPECT_FALSE(title_hit.contains("matching_messages"));
    EXPECT_FALSE(title_hit.contains("workflow_run"));
    auto title_rank = std::stof(
        query_value(main_pool(),
                    "SELECT (ts_rank(to_tsvector('simple', 'Harvest schedule'), plainto_tsquery('simple', "
                    "'harvest')) * 2.0)::float4"));
    EXPECT_FLOAT_EQ(title_hit["rank"].get<float>(), title_rank);

    const auto& message_hit = items[1];
    EXPECT_EQ(message_hit["match_tier"], 2);
    EXPECT_EQ(message_hit["total_matches"], 4) << "the tool call's input is never searched";
    std::vector<std::string> hits;
    for (const auto& hit : message_hit["matching_messages"]) hits.push_back(hit["message_id"]);
    EXPECT_EQ(hits, (std::vector<std::string>{triple, oldest, older})) << "best first, then the older";
    EXPECT_EQ(message_hit["matching_messages"][1]["headline"], "early <mark>harvest</mark> begins");
    EXPECT_EQ(keys(message_hit).back(), "workflow_run");
    EXPECT_EQ(message_hit["workflow_run"].dump(),
              R"({"started_at":"2026-01-01T00:00:00Z","completed_at":"2026-01-03T00:00:00Z"})")
        << "the latest completed run; an unfinished one ranks below";

    EXPECT_EQ(ids("?q=harvest%20schedule"), std::vector<std::string>{by_title}) << "every word is required";
    EXPECT_EQ(ids("?q=harvest&sort=created&status=active&after=1"), std::vector<std::string>{by_messages});
}

TEST_F(ConversationList, SearchTextIsPlainTextWhateverItsCharacters) {
    auto id = session({.title = "Notes"});
    message(id, "user", "It's 50% off for O'Brien at the half_price stall");
    auto empty = client().get(std::string(kList) + "?q=%25_");
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(empty.body, R"({"items":[],"next_cursor":null})") << "no words, no matches";
    struct Case {
        const char* query;
        bool is_found;
    };
    for (auto [query, is_found] : std::initializer_list<Case>{
             {"?q=o'brien", true},
             {"?q=%27%3B%20DROP%20TABLE%20agent_sessions%3B%20--", false},
             {"?q=of%25", false},
             {"?q=hal_", false},
             {"?q=half_price", true},
             {"?q=%5C", false},
         }) {
        EXPECT_EQ(ids(query).size(), is_found ? 1u : 0u) << query;
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM agent_sessions"), "1");
}

TEST_F(ConversationList, MessageHitsFindEveryMatchingTextMessageOfOneConversation) {
    auto id = session({});
    auto first = message(id, "user", "Apples and pears", 30);
    auto second = message(id, "assistant", "More apples arrived", 20);
    message(id, "user", "Pineapples only", 10);
    message_with_content(id, "assistant", json::array({{{"type", "thinking"}, {"thinking", "apples"}}}));
    message_with_content(
        id, "user", json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "apples"}}}));
    auto elsewhere = session({});
    message(elsewhere, "user", "apples elsewhere");

    auto hits_for = [&](std::string_view query) {
        auto answer = client().get(conversation_path(id, "/message-hits") + std::string(query));
        EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
        return nlohmann::ordered_json::parse(answer.body);
    };
    auto hits = hits_for("?q=APPLES");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(keys(hits[0]), (std::vector<std::string>{"message_id", "role", "headline", "created_at"}));
    EXPECT_EQ(hits[0]["message_id"], first) << "equal ranks: the older first";
    EXPECT_EQ(hits[0]["headline"], "<mark>Apples</mark> and pears");
    EXPECT_EQ(hits[1]["message_id"], second);
    EXPECT_EQ(hits[1]["role"], "assistant");

    auto both = hits_for("?q=pears%20apples");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0]["message_id"], first);
    EXPECT_EQ(hits_for("?q=%20%09").dump(), "[]");
    EXPECT_EQ(hits_for("?q=%25").dump(), "[]");
    EXPECT_EQ(client().get(conversation_path(id, "/message-hits")).status, 400);
    EXPECT_EQ(client().get(conversation_path(id, "/message-hits?q=a&q=b")).status, 400);
}

TEST(ListQueryNormalisation, SkipStatusesOrderAndSearchText) {
    struct SkipCase {
        const char* text;
        std::int64_t skip;
    };
    for (auto [text, skip] : std::initializer_list<SkipCase>{{"50", 50},
                                                             {"+7", 7},
                                                             {"-3", 0},
                                                             {"0", 0},
                                                             {"", 0},
                                                             {"abc", 0},
                                                             {" 1", 0},
                                                             {"1 ", 0},
                                                             {"+-1", 0},
                                                             {"++1", 0},
                                                             {"99999999999999999999", 0}}) {
        EXPECT_EQ(listing::parse_skip(text), skip) << "after: '" << text << "'";
    }
    using Texts = std::vector<std::string>;
    EXPECT_EQ(listing::parse_status_list(" active , completed,"), (Texts{"active", "completed"}));
    EXPECT_EQ(listing::parse_status_list(",,"), Texts{});
    EXPECT_EQ(listing::parse_status_list("archived"), Texts{"archived"});
    EXPECT_EQ(listing::parse_order("\tcreated "), listing::ListOrder::Created);
    EXPECT_EQ(listing::parse_order("created_at"), listing::ListOrder::LastActivity);
    EXPECT_EQ(listing::search_text("\u3000 pears\u00a0"), std::optional<std::string>("pears"));
    EXPECT_EQ(listing::search_text(" \n\t"), std::nullopt);
}

TEST(McpProcessPoolRelease, RemovesOnlyTheConversationAndTouchesOnlyItsEntries) {
    mcp_pool::McpProcessPool pool;
    auto leaving = Uuid::new_v4();
    auto staying = Uuid::new_v4();
    pool.attach("shared", leaving);
    pool.attach("shared", staying);
    pool.attach("other", staying);
    pool.attach("gone", leaving);
    auto untouched_time = pool.find("other")->last_used;
    auto before = mcp_pool::Clock::now();
    // An entry the pool let go of meanwhile is simply not there any more.
    pool.remove("gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    mcp_pool::release_session(pool, leaving);
    auto shared = pool.find("shared");
    EXPECT_EQ(shared->sessions, std::set<Uuid>{staying});
    EXPECT_GT(shared->last_used, before);
    EXPECT_EQ(pool.find("other")->last_used, untouched_time);
    EXPECT_EQ(pool.find("gone"), nullptr);
    EXPECT_TRUE(pool.keys_using(leaving).empty());

    mcp_pool::release_session(pool, Uuid::new_v4());
    EXPECT_EQ(pool.find("shared")->sessions.size(), 1u) << "a conversation that used nothing changes nothing";
}

}  // namespace
}  // namespace app_test
