// The workload monitor over the real server, against tool calls recorded in
// known agent sessions; and the pure parts (slugs, percentiles, the window).

#include <gtest/gtest.h>

#include "processes/agent_tables.hpp"
#include "processes/monitor_routes.hpp"
#include "processes/tool_call_monitor_service.hpp"
#include "support/app_harness.hpp"

namespace {

using namespace app_test;
namespace monitor = services::tool_call_monitor_service;

class ToolCallMonitor : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        auto conn = main_pool().acquire();
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute_script(processes_test::kAgentTables));
    }

    template <class... Args>
    std::string sql(std::string_view statement, const Args&... args) {
        return query_value(main_pool(), statement, args...);
    }

    std::string session(std::string_view user, std::string_view title) {
        return sql("INSERT INTO agent_sessions (user_id, title, model, system_prompt) "
                   "VALUES ($1::uuid, $2, 'test-model', '') RETURNING session_id",
                   user, title);
    }

    // A call `minutes_ago`, and its result when `result` is given:
    // {"content", "is_error"} with the duration.
    void call(const std::string& session_id, int order, std::string_view tool, std::string_view tool_use_id,
              int minutes_ago, const nlohmann::json& input = nlohmann::json::object(),
              std::optional<nlohmann::json> result = std::nullopt,
              std::optional<int> duration_ms = std::nullopt) {
        sql("INSERT INTO agent_steps (session_id, step_order, step_type, tool_name, tool_input, tool_use_id, "
            "created_at) VALUES ($1::uuid, $2, 'tool_call', $3, $4::jsonb, $5, now() - make_interval(mins => "
            "$6)) "
            "RETURNING step_id",
            session_id, order, tool, input, tool_use_id, minutes_ago);
        if (result)
            sql("INSERT INTO agent_steps (session_id, step_order, step_type, tool_output, tool_use_id, "
                "duration_ms, "
                "created_at) VALUES ($1::uuid, $2, 'tool_result', $3::jsonb, $4, $5, now() - "
                "make_interval(mins => $6)) "
                "RETURNING step_id",
                session_id, order + 1, *result, tool_use_id, duration_ms, minutes_ago);
    }

    // One session of the local user in a workflow run, with an MCP server:
    // a failed MCP call retried with success, a built-in read, a pending call
    // through call_mcp_tool, a failed write, and a built-in call two days old.
    void record_known_calls() {
        server_id_ =
            sql("INSERT INTO mcp_servers (user_id, name) VALUES ($1::uuid, 'My Server (EU)!') "
                "RETURNING mcp_server_id",
                kDefaultUser);
        auto mine = session(kDefaultUser, "Research");
        call(mine, 1, "my_server_eu__search", "t1", 50, {{"q", "a"}},
             nlohmann::json{{"content", "boom"}, {"is_error", true}}, 10);
        call(mine, 3, "my_server_eu__search", "t2", 40, {{"q", "a"}},
             nlohmann::json{{"content", "ok"}, {"is_error", false}}, 20);
        call(mine, 5, "read_file", "t3", 30, {{"path", "/x"}},
             nlohmann::json{{"content", "plain text"}, {"is_error", false}}, 30);
        call(mine, 7, "call_mcp_tool", "t4", 20,
             {{"tool_name", "lookup"}, {"mcp_server_id", server_id_}, {"arguments", {{"id", 7}}}});
        call(mine, 9, "write_file", "t5", 10, {{"path", "/y"}},
             nlohmann::json{{"content", "denied: README is locked"}, {"is_error", true}}, 40);
        call(mine, 11, "list_files", "t6", 2 * 24 * 60, {},
             nlohmann::json{{"content", "old"}, {"is_error", false}});
        auto workflow = sql("INSERT INTO unified_workflows (name) VALUES ('Nightly') RETURNING workflow_id");
        sql("INSERT INTO unified_workflow_runs (workflow_id, user_id, execution_mode, session_ids) "
            "VALUES ($1::uuid, $2::uuid, 'agent', ARRAY[$3::uuid]) RETURNING run_id",
            workflow, kDefaultUser, mine);
        workflow_id_ = workflow;

        const std::string stranger = Uuid::new_v4().to_string();
        call(session(stranger, "Theirs"), 1, "my_server_eu__search", "x1", 5, {},
             nlohmann::json{{"content", "ok"}}, 1);
    }

    nlohmann::json get(const std::string& target) {
        auto answer = client().get(target);
        EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
        return answer.json();
    }

    std::string server_id_;
    std::string workflow_id_;
};

TEST_F(ToolCallMonitor, StatisticsOfKnownCalls) {
    record_known_calls();
    start();
    auto stats = get("/api/monitor/tool-calls/stats?hours=24&mcp_only=false");
    EXPECT_EQ(stats["total_calls"], 5);
    EXPECT_EQ(stats["mcp_calls"], 3);
    EXPECT_EQ(stats["error_count"], 2);
    EXPECT_DOUBLE_EQ(stats["error_rate"].get<double>(), 0.4);
    EXPECT_EQ(stats["p50_latency_ms"], 30) << "durations 10, 20, 30, 40: index round(1.5) = 2";
    EXPECT_EQ(stats["p95_latency_ms"], 40);
    EXPECT_EQ(stats["chains_total"], 4);
    EXPECT_EQ(stats["chains_with_retries"], 1);
    EXPECT_EQ(stats["recovered_chains"], 1);
    EXPECT_EQ(stats["hard_failed_chains"], 1);
    EXPECT_DOUBLE_EQ(stats["retry_rate"].get<double>(), 0.25);
    EXPECT_EQ(stats["by_server"], nlohmann::json::parse(R"([{"key":"my_server_eu","label":"My Server (EU)!",
        "calls":3,"error_count":1,"error_rate":0.3333333333333333,"p95_latency_ms":20}])"));
    EXPECT_EQ(stats["by_tool"][0]["key"], "my_server_eu__search");
    EXPECT_EQ(stats["by_tool"][0]["calls"], 2);
    EXPECT_EQ(stats["by_workflow"], (nlohmann::json::array({{{"key", workflow_id_},
                                                             {"label", "Nightly"},
                                                             {"calls", 5},
                                                             {"error_count", 2},
                                                             {"error_rate", 0.4},
                                                             {"p95_latency_ms", 40}}})));
    EXPECT_EQ(stats["truncated"], false);

    // Without the success that recovered it, the retried chain ends in an error.
    auto errors_only = get("/api/monitor/tool-calls/stats?hours=24&mcp_only=false&status=error");
    EXPECT_EQ(errors_only["total_calls"], 2);
    EXPECT_EQ(errors_only["hard_failed_chains"], 2);
    EXPECT_EQ(errors_only["recovered_chains"], 0);

    auto empty = get("/api/monitor/tool-calls/stats?since=2020-01-01T00:00:00Z&until=2020-01-02T00:00:00Z");
    EXPECT_EQ(empty["total_calls"], 0);
    EXPECT_EQ(empty["p95_latency_ms"], 0);
    EXPECT_EQ(empty["retry_rate"], 0.0);
    EXPECT_EQ(empty["by_tool"], nlohmann::json::array());
}

TEST_F(ToolCallMonitor, TheLogFiltersAndPagesNewestFirst) {
    record_known_calls();
    start();
    auto tools = [&](const std::string& query) {
        auto list = get("/api/monitor/tool-calls?" + query);
        std::vector<std::string> out;
        for (const auto& call : list["calls"]) out.push_back(call["tool_name"]);
        return std::pair{list["total"].get<int>(), out};
    };
    using Page = std::pair<int, std::vector<std::string>>;
    struct Case {
        std::string query;
        Page page;
    };
    for (const auto& [query, page] : std::vector<Case>{
             {"hours=24", {3, {"call_mcp_tool", "my_server_eu__search", "my_server_eu__search"}}},
             {"", {3, {"call_mcp_tool", "my_server_eu__search", "my_server_eu__search"}}},
             {"mcp_only=false",
              {6,
               {"write_file", "call_mcp_tool", "read_file", "my_server_eu__search", "my_server_eu__search",
                "list_files"}}},
             {"hours=0&mcp_only=false",
              {5,
               {"write_file", "call_mcp_tool", "read_file", "my_server_eu__search", "my_server_eu__search"}}},
             {"hours=24&mcp_only=false&search=READ", {2, {"write_file", "read_file"}}},
             {"hours=24&mcp_only=false&tool=read_file", {1, {"read_file"}}},
             {"hours=24&server=my_server_eu",
              {3, {"call_mcp_tool", "my_server_eu__search", "my_server_eu__search"}}},
             {"hours=24&server=other", {0, {}}},
             {"hours=24&mcp_only=false&limit=2&offset=1", {5, {"call_mcp_tool", "read_file"}}},
             {"hours=24&mcp_only=false&limit=0&offset=-3",
              {5,
               {"write_file", "call_mcp_tool", "read_file", "my_server_eu__search", "my_server_eu__search"}}},
             {"hours=24&mcp_only=false&offset=5", {5, {}}},
             {"hours=24&mcp_only=false&session_id=" + Uuid::new_v4().to_string(), {0, {}}},
             {"hours=24&mcp_only=false&workflow_id=" + workflow_id_,
              {5,
               {"write_file", "call_mcp_tool", "read_file", "my_server_eu__search", "my_server_eu__search"}}},
         }) {
        EXPECT_EQ(tools(query), page) << query;
    }

    auto list = get("/api/monitor/tool-calls?hours=24");
    const auto& pending = list["calls"][0];
    EXPECT_EQ(pending["status"], "pending");
    EXPECT_EQ(pending["mcp_tool"], "lookup");
    EXPECT_EQ(pending["mcp_server_id"], server_id_);
    EXPECT_EQ(pending["arguments"], (nlohmann::json{{"id", 7}}));
    EXPECT_TRUE(pending["duration_ms"].is_null());
    const auto& retry = list["calls"][1];
    EXPECT_EQ(retry["attempt_number"], 2);
    EXPECT_EQ(retry["is_retry"], true);
    EXPECT_EQ(retry["chain_root_id"], list["calls"][2]["call_step_id"]);
    EXPECT_EQ(retry["workflow_name"], "Nightly");
}

TEST_F(ToolCallMonitor, RefusesAQueryThatDoesNotRead) {
    start();
    for (const char* query :
         {"limit=ten", "hours=1.5", "mcp_only=yes", "since=yesterday", "session_id=42", "limit=1&limit=2"}) {
        auto answer = client().get(std::string("/api/monitor/tool-calls?") + query);
        EXPECT_EQ(answer.status, 400) << query;
        EXPECT_TRUE(answer.body.starts_with("Failed to deserialize query string: "))
            << query << ": " << answer.body;
    }
}

TEST_F(ToolCallMonitor, AWindowAboveTheCapCountsOnlyTheNewestCalls) {
    auto mine = session(kDefaultUser, "Busy");
    sql("WITH added AS (INSERT INTO agent_steps (session_id, step_order, step_type, tool_name, tool_use_id, "
        "created_at) SELECT $1::uuid, n, 'tool_call', 'busy_tool', 'u' || n, now() - make_interval(secs => "
        "n) "
        "FROM generate_series(1, $2::int) AS n RETURNING 1) SELECT count(*) FROM added",
        mine, static_cast<int>(monitor::kWindowCallCap + 5));
    start();
    auto list = get("/api/monitor/tool-calls?mcp_only=false&limit=1");
    EXPECT_EQ(list["total"], monitor::kWindowCallCap);
    EXPECT_EQ(list["truncated"], true);
    EXPECT_EQ(get("/api/monitor/tool-calls/stats?mcp_only=false")["truncated"], true);
}

TEST(ToolCallMonitorParts, ServerSlugs) {
    struct Case {
        const char* name;
        const char* slug;
    };
    for (auto [name, slug] : std::initializer_list<Case>{{"My Server (EU)!", "my_server_eu"},
                                                         {"!!!", "mcp"},
                                                         {"", "mcp"},
                                                         {"__a__b__", "a_b"},
                                                         {"GitHub", "github"},
                                                         {"a-b.c", "a_b_c"}}) {
        EXPECT_EQ(monitor::server_slug(name), slug) << name;
    }
}

TEST(ToolCallMonitorParts, PercentilesOfKnownDurations) {
    struct Case {
        std::vector<std::optional<int>> durations;
        std::int64_t p50;
        std::int64_t p95;
    };
    for (const auto& [durations, p50, p95] : std::vector<Case>{
             {{10, 20}, 20, 20},
             {{30, 10, 20}, 20, 30},
             {{7}, 7, 7},
             {{std::nullopt, 5, std::nullopt}, 5, 5},
             {{std::nullopt}, 0, 0},
         }) {
        std::vector<models::ToolCallRecord> records;
        for (auto duration : durations) {
            models::ToolCallRecord record;
            record.call_step_id = Uuid::new_v4();
            record.chain_root_id = record.call_step_id;
            record.duration_ms = duration;
            record.status = "success";
            records.push_back(record);
        }
        auto stats = monitor::compute_stats(records);
        EXPECT_EQ(stats.total_calls, static_cast<std::int64_t>(durations.size()));
        EXPECT_EQ(stats.p50_latency_ms, p50);
        EXPECT_EQ(stats.p95_latency_ms, p95);
    }
}

TEST(ToolCallMonitorParts, TheWindowEndsNowAndSpansAtLeastAnHour) {
    const monitor::UtcTime now{std::chrono::hours(1'000'000)};
    auto window = [&](std::vector<std::pair<std::string, std::string>> pairs) {
        auto filter = routes::monitor::build_filter(http::QueryParams(std::move(pairs)), now);
        EXPECT_TRUE(filter);
        return filter ? std::pair{filter->since, filter->until}
                      : std::pair<monitor::UtcTime, monitor::UtcTime>{};
    };
    const auto hour = std::pair{now - std::chrono::hours(1), now};
    EXPECT_EQ(window({{"hours", "0"}}), hour);
    EXPECT_EQ(window({{"hours", "-5"}}), hour);
    EXPECT_EQ(window({{"hours", "1"}}), hour);
    EXPECT_EQ(window({}), (std::pair{now - std::chrono::hours(24 * 7), now}));
    auto explicit_since = window({{"since", "2026-01-01T00:00:00Z"}, {"hours", "3"}});
    EXPECT_EQ(explicit_since.first.time_since_epoch(), std::chrono::seconds(1767225600));
    auto filter = routes::monitor::build_filter(http::QueryParams({{"server", ""}, {"search", "x"}}), now);
    ASSERT_TRUE(filter);
    EXPECT_FALSE(filter->server);
    EXPECT_TRUE(filter->mcp_only);
    EXPECT_EQ(filter->limit, 100);
}

}  // namespace
