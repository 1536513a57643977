// The values read before the schedule and pending-change handlers run.

#include <gtest/gtest.h>

#include <string>

#include "core/record.hpp"
#include "core/record_codec.hpp"
#include "entities/orchestration_queries.hpp"

namespace {

using namespace orvel_backend;
using models::CalendarQuery;
using models::PendingChangeListQuery;
using models::QueryPairs;

TEST(PreviewNextRunRequest, TheTimeZoneIsOptional) {
    auto bare = record::read<models::PreviewNextRunRequest>(R"({"cron_expression":"0 9 * * *"})");
    ASSERT_TRUE(bare) << bare.error().message();
    EXPECT_EQ(bare->cron_expression, "0 9 * * *");
    EXPECT_FALSE(bare->timezone);
    auto positional = record::read<models::PreviewNextRunRequest>(R"(["0 9 * * *","Europe/Berlin"])");
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->timezone, "Europe/Berlin");
    auto missing = record::read<models::PreviewNextRunRequest>(R"({"timezone":"UTC"})");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().reason.find("missing field `cron_expression`"), std::string::npos);
}

TEST(QueryStrings, ReadEachKeyOnceAndRefuseWhatDoesNotParse) {
    struct Case {
        const char* what;
        QueryPairs pairs;
        const char* refusal;  // empty: read
    };
    for (const auto& [what, pairs, refusal] : std::initializer_list<Case>{
             {"nothing", {}, ""},
             {"both bounds with offsets", {{"from", "2026-12-01T10:00:00+02:00"}, {"to", "2026-12-31T00:00:00Z"}}, ""},
             {"other keys skipped", {{"view", "month"}, {"from", "2026-12-01T00:00:00Z"}}, ""},
             {"not a date-time", {{"from", "next week"}}, "from: "},
             {"a date without time", {{"to", "2026-12-01"}}, "to: "},
             {"a key twice", {{"from", "2026-12-01T00:00:00Z"}, {"from", "2026-12-02T00:00:00Z"}},
              "duplicate field `from`"},
         }) {
        auto query = CalendarQuery::from_query(pairs);
        if (std::string(refusal).empty()) {
            EXPECT_TRUE(query) << what << ": " << query.error();
        } else {
            ASSERT_FALSE(query) << what;
            EXPECT_NE(query.error().find(refusal), std::string::npos) << what << ": " << query.error();
        }
    }

    auto calendar = CalendarQuery::from_query({{"from", "2026-12-01T10:00:00+02:00"}});
    ASSERT_TRUE(calendar);
    // Held in UTC: the offset is applied.
    EXPECT_EQ(record::write(*calendar->from), "\"2026-12-01T08:00:00Z\"");
    EXPECT_FALSE(calendar->to);

    auto changes = PendingChangeListQuery::from_query({{"status", "pending"}});
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->status, "pending");
    EXPECT_FALSE(changes->entity_type_id);
    auto bad_id = PendingChangeListQuery::from_query({{"entity_type_id", "not-a-uuid"}});
    ASSERT_FALSE(bad_id);
    EXPECT_EQ(bad_id.error().rfind("entity_type_id: ", 0), 0u) << bad_id.error();
    auto twice = PendingChangeListQuery::from_query({{"status", "a"}, {"status", "b"}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "duplicate field `status`");
}

}  // namespace
