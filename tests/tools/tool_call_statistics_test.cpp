// The per-tool figures of the tool-call monitor: counts, errors, error rate
// and the 95th-percentile latency picked from the recorded durations.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "processes/tool_call_monitor_service.hpp"

namespace {

using namespace orvel_backend;
namespace monitor = services::tool_call_monitor_service;

std::vector<std::optional<int>> span(int first, int last) {
    std::vector<std::optional<int>> out;
    for (int value = last; value >= first; --value) out.push_back(value);  // the order must not matter
    return out;
}

models::ToolCallBreakdown group_of(const std::vector<std::string>& statuses,
                                   const std::vector<std::optional<int>>& durations) {
    std::vector<models::ToolCallRecord> records;
    for (std::size_t i = 0; i < std::max(statuses.size(), durations.size()); ++i) {
        models::ToolCallRecord record;
        record.call_step_id = Uuid::new_v4();
        record.chain_root_id = record.call_step_id;
        record.tool_name = "query_rows";
        record.status = i < statuses.size() ? statuses[i] : "success";
        record.duration_ms = i < durations.size() ? durations[i] : std::nullopt;
        records.push_back(record);
    }
    auto stats = monitor::compute_stats(records);
    EXPECT_EQ(stats.by_tool.size(), 1u);
    return stats.by_tool.empty() ? models::ToolCallBreakdown{} : stats.by_tool.front();
}

TEST(ToolCallStatistics, GroupFigures) {
    struct Case {
        std::vector<std::string> statuses;
        std::vector<std::optional<int>> durations;
        std::int64_t calls;
        std::int64_t errors;
        double rate;
        std::int64_t p95;
    };
    const Case cases[] = {
        {{"error", "success", "error", "pending_approval"}, {}, 4, 2, 0.5, 0},
        {{"Error", "Error"}, {}, 2, 0, 0.0, 0},
        {{"success"}, {250}, 1, 0, 0.0, 250},
        {{}, {300, 100}, 2, 0, 0.0, 300},
        {{}, span(1, 11), 11, 0, 0.0, 11},
        {{}, span(1, 12), 12, 0, 0.0, 11},
        {{}, span(1, 20), 20, 0, 0.0, 19},
        // Position 28.5 rounds away from zero to 29.
        {{}, span(1, 31), 31, 0, 0.0, 30},
        {{}, span(1, 100), 100, 0, 0.0, 95},
        {{}, {10, std::nullopt, 20}, 3, 0, 0.0, 20},
        {{}, {-5, 3}, 2, 0, 0.0, 3},
        {{"error", "success", "success"}, {std::nullopt, std::nullopt, std::nullopt}, 3, 1, 1.0 / 3.0, 0},
    };
    for (const auto& c : cases) {
        auto group = group_of(c.statuses, c.durations);
        EXPECT_EQ(group.calls, c.calls);
        EXPECT_EQ(group.error_count, c.errors);
        EXPECT_DOUBLE_EQ(group.error_rate, c.rate);
        EXPECT_EQ(group.p95_latency_ms, c.p95) << "calls " << c.calls;
    }
}

TEST(ToolCallStatistics, GroupJsonKeepsItsFieldOrderAndWritesRatesAsFractions) {
    EXPECT_EQ(record::write(group_of({"error", "success", "success"}, {})),
              R"({"key":"query_rows","label":"query_rows","calls":3,"error_count":1,)"
              R"("error_rate":0.3333333333333333,"p95_latency_ms":0})");
    EXPECT_EQ(record::write(group_of({"success"}, {})),
              R"({"key":"query_rows","label":"query_rows","calls":1,"error_count":0,"error_rate":0.0,)"
              R"("p95_latency_ms":0})");
}

}  // namespace
