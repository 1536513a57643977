// The pure parts of the row change history and of watch-rule messages: the
// field diffs with their strict equality, the human field metadata, the
// record forms of the history, and how rule targets match and messages read.

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "entities/notification_service.hpp"
#include "entities/row_change_history.hpp"

namespace {

using nlohmann::json;
using namespace orvel_backend;
namespace history = services::row_change_history;
namespace notify = services::notification_service;

const Uuid kUser = *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
const Uuid kRow = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kType = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

models::UtcTime at(std::int64_t micros_since_epoch) {
    return models::UtcTime(std::chrono::microseconds(micros_since_epoch));
}
// 2026-03-01T12:00:00Z
constexpr std::int64_t kNoon = 1'772'366'400'000'000;

TEST(RowHistoryDiff, ChangedFieldsReportOnlyWhatTheNewDataChanges) {
    struct Case {
        const char* old_data;
        const char* new_data;
        const char* expected;
    };
    for (auto [old_data, new_data, expected] : std::initializer_list<Case>{
             {R"({"a":1,"b":2})", R"({"a":1})", "{}"},
             {R"({"a":1,"b":2})", R"({"a":2})", R"({"a":{"new":2,"old":1}})"},
             {R"({"b":2})", R"({"c":null})", "{}"},
             {R"({"b":2})", R"({"b":null})", R"({"b":{"new":null,"old":2}})"},
             // An integer never equals a floating-point number of the same value.
             {R"({"a":1.0})", R"({"a":1})", R"({"a":{"new":1,"old":1.0}})"},
             {R"({"a":1})", R"({"a":1.0})", R"({"a":{"new":1.0,"old":1}})"},
             {R"({"a":-3})", R"({"a":-3})", "{}"},
             {R"({"a":2.5})", R"({"a":2.5})", "{}"},
             {R"({"a":true})", R"({"a":1})", R"({"a":{"new":1,"old":true}})"},
             {R"({"a":"1"})", R"({"a":1})", R"({"a":{"new":1,"old":"1"}})"},
             {R"({"a":"Done"})", R"({"a":"done"})", R"({"a":{"new":"done","old":"Done"}})"},
             // Nested values compare deeply, with the same strictness.
             {R"({"n":{"x":1,"y":[1,2]}})", R"({"n":{"y":[1,2],"x":1}})", "{}"},
             {R"({"n":{"x":1}})", R"({"n":{"x":1.0}})", R"({"n":{"new":{"x":1.0},"old":{"x":1}}})"},
             {R"({"n":{"x":1}})", R"({"n":{"x":1,"z":null}})",
              R"({"n":{"new":{"x":1,"z":null},"old":{"x":1}}})"},
             {R"({"l":[1,2]})", R"({"l":[1,2.0]})", R"({"l":{"new":[1,2.0],"old":[1,2]}})"},
             {R"({"l":[1,2]})", R"({"l":[1,2,3]})", R"({"l":{"new":[1,2,3],"old":[1,2]}})"},
             // Old data that is not an object has no values; new data that is not one changes nothing.
             {R"("text")", R"({"a":1})", R"({"a":{"new":1,"old":null}})"},
             {R"({"a":1})", R"([1])", "{}"},
             {R"({"a":1})", "null", "{}"},
         }) {
        EXPECT_EQ(history::diff_changed_fields(json::parse(old_data), json::parse(new_data)).dump(), expected)
            << old_data << " -> " << new_data;
    }
}

TEST(RowHistoryDiff, SignedAndUnsignedIntegersOfOneValueAreEqual) {
    // The parser keeps a non-negative integer unsigned; a value built in code is signed.
    EXPECT_TRUE(history::json_equal(json::parse("5"), json(std::int64_t{5})));
    EXPECT_TRUE(history::json_equal(json::parse("[5]"), json::array({std::int64_t{5}})));
    EXPECT_FALSE(history::json_equal(json::parse("18446744073709551615"), json(std::int64_t{-1})));
    EXPECT_FALSE(history::json_equal(json::parse("5"), json(5.0)));
}

TEST(RowHistoryDiff, CreatedAndDeletedFieldsCarryEveryMember) {
    auto data = json::parse(R"({"a":1,"b":null,"c":{"d":[1]}})");
    EXPECT_EQ(history::diff_created_fields(data).dump(),
              R"({"a":{"new":1,"old":null},"b":{"new":null,"old":null},"c":{"new":{"d":[1]},"old":null}})");
    EXPECT_EQ(history::diff_deleted_fields(data).dump(),
              R"({"a":{"new":null,"old":1},"b":{"new":null,"old":null},"c":{"new":null,"old":{"d":[1]}}})");
    for (const char* not_object : {"[1,2]", "\"x\"", "null", "3"}) {
        EXPECT_EQ(history::diff_created_fields(json::parse(not_object)), json::object()) << not_object;
        EXPECT_EQ(history::diff_deleted_fields(json::parse(not_object)), json::object()) << not_object;
    }
    EXPECT_EQ(history::diff_created_fields(json::object()), json::object());
}

TEST(RowHistoryDiff, HumanFieldMetadataSkipsAutomaticKeysAndStampsOneTime) {
    auto data =
        json::parse(R"({"created_at":"x","uid":"y","updated_at":"z","name":"n","empty":null,"Uid":1})");
    auto metadata = history::human_field_metadata(data, kUser, at(kNoon + 500'000));
    const std::string entry =
        R"({"source":"human","source_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
        R"("updated_at":"2026-03-01T12:00:00.500+00:00","updated_by":"0f0e0d0c-0b0a-4908-8706-050403020100"})";
    // A null value still gets its entry; the names of automatic keys match exactly.
    EXPECT_EQ(metadata.dump(), R"({"Uid":)" + entry + R"(,"empty":)" + entry + R"(,"name":)" + entry + "}");
    EXPECT_EQ(history::human_field_metadata(json::array({1}), kUser), json::object());
}

TEST(RowHistoryDiff, TimesWithOffsetWriteTheFewestExactFractionDigits) {
    struct Case {
        std::int64_t micros;
        const char* text;
    };
    for (auto [micros, text] : std::initializer_list<Case>{
             {kNoon, "2026-03-01T12:00:00+00:00"},
             {kNoon + 500'000, "2026-03-01T12:00:00.500+00:00"},
             {kNoon + 120'000, "2026-03-01T12:00:00.120+00:00"},
             {kNoon + 123'456, "2026-03-01T12:00:00.123456+00:00"},
             {kNoon + 1, "2026-03-01T12:00:00.000001+00:00"},
             {0, "1970-01-01T00:00:00+00:00"},
         }) {
        EXPECT_EQ(history::utc_offset_text(at(micros)), text);
    }
}

TEST(RowHistoryRecords, EntryWritesElevenKeysWithNullsAndZ) {
    history::RowChangeHistoryEntry entry{kRow,
                                         kRow,
                                         kType,
                                         kUser,
                                         "update",
                                         json::parse(R"({"a":{"new":1,"old":0}})"),
                                         "human",
                                         std::nullopt,
                                         std::nullopt,
                                         std::nullopt,
                                         at(kNoon + 500'000)};
    EXPECT_EQ(
        record::write(entry),
        R"({"history_id":"11111111-2222-4333-8444-555555555555",)"
        R"("entity_row_id":"11111111-2222-4333-8444-555555555555",)"
        R"("entity_type_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
        R"("user_id":"0f0e0d0c-0b0a-4908-8706-050403020100","change_type":"update",)"
        R"("changed_fields":{"a":{"new":1,"old":0}},"source":"human","source_id":null,"sync_status":null,)"
        R"("near_conflict":null,"created_at":"2026-03-01T12:00:00.500Z"})");
}

TEST(RowHistoryRecords, SyncFormsFillDefaultsAndWriteOffsetTimes) {
    auto pulled = history::make_sync_pull_change(kUser, kRow, kType, "delete", std::nullopt, std::nullopt,
                                                 std::nullopt, at(kNoon));
    EXPECT_EQ(record::write(pulled),
              R"({"history_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
              R"("entity_type_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",)"
              R"("row_id":"11111111-2222-4333-8444-555555555555","change_type":"delete","data":{},)"
              R"("field_metadata":{},"document":null,"created_at":"2026-03-01T12:00:00+00:00"})");

    auto recent =
        history::make_sync_recent_change(kUser, kRow, kType, "create", std::nullopt, "user", at(kNoon + 1));
    EXPECT_EQ(record::write(recent),
              R"({"history_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
              R"("entity_row_id":"11111111-2222-4333-8444-555555555555",)"
              R"("entity_type_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","change_type":"create",)"
              R"("sync_status":"pending","source":"user","created_at":"2026-03-01T12:00:00.000001+00:00"})");
    EXPECT_EQ(history::make_sync_recent_change(kUser, kRow, kType, "create", "conflict", "sync", at(kNoon))
                  .sync_status,
              "conflict");
}

TEST(WatchRuleText, TargetsMatchByTheValuesJsonText) {
    struct Case {
        const char* value;
        const char* target;
        bool matches;
    };
    for (auto [value, target, matches] : std::initializer_list<Case>{
             {R"("done")", "done", true},
             {R"("Done")", "done", false},
             {R"(" done")", "done", false},
             {"5", "5", true},
             {R"("5")", "5", true},
             {"5.0", "5", false},
             {"5.0", "5.0", true},
             {"2.5", "2.5", true},
             {"-7", "-7", true},
             {"0.1", "0.1", true},
             {"1e21", "1000000000000000000000.0", true},
             {"true", "true", true},
             {R"("true")", "true", true},
             {R"("True")", "true", false},
             {"false", "false", true},
             {"null", "null", false},
             {"[1]", "[1]", false},
             {R"({"a":1})", R"({"a":1})", false},
         }) {
        EXPECT_EQ(notify::value_matches_target(json::parse(value), target), matches)
            << value << " against " << target;
    }
}

TEST(WatchRuleText, ValuesReadAsTextWithoutQuotesOrSpaces) {
    struct Case {
        const char* value;
        const char* text;
    };
    for (auto [value, text] : std::initializer_list<Case>{
             {"null", "null"},
             {R"("open")", "open"},
             {R"("say \"hi\"")", R"(say "hi")"},
             {"true", "true"},
             {"3", "3"},
             {"3.0", "3.0"},
             {"[1, 2]", "[1,2]"},
             {R"({ "b": 1, "a": [true] })", R"({"a":[true],"b":1})"},
         }) {
        EXPECT_EQ(notify::value_to_text(json::parse(value)), text) << value;
    }
}

TEST(WatchRuleText, DefaultMessageNamesRuleFieldAndBothValues) {
    notify::WatchRule rule;
    rule.name = "Order shipped";
    rule.field_name = "status";
    auto message = notify::render_template(rule, json("open"), json("done"), kRow);
    EXPECT_EQ(message.subject, "Order shipped (status \u2192 done)");
    EXPECT_EQ(message.body,
              "Rule 'Order shipped' triggered.\n\nField: status\nOld value: open\nNew value: done\n"
              "Row id: 11111111-2222-4333-8444-555555555555\n");
    EXPECT_NE(
        notify::render_template(rule, std::nullopt, json("done"), kRow).body.find("Old value: (unset)\n"),
        std::string::npos);
}

TEST(WatchRuleText, TemplatesReplacePlaceholdersInTheirOrder) {
    struct Case {
        const char* rule_name;
        const char* message_template;
        const char* body;
    };
    for (auto [rule_name, message_template, body] : std::initializer_list<Case>{
             {"R", "", ""},
             {"R", "{new} and {new}", "done and done"},
             {"R", "{name}: {field} {old} -> {new} ({row_id}) {other}",
              "R: status (unset) -> done (11111111-2222-4333-8444-555555555555) {other}"},
             // A placeholder brought in by an earlier replacement is replaced
             // when it comes later in the order, and kept when it came earlier.
             {"{field}", "{name}", "status"},
             {"{name}", "{field}", "status"},
             {"{old}", "{name}", "(unset)"},
         }) {
        notify::WatchRule rule;
        rule.name = rule_name;
        rule.field_name = "status";
        rule.message_template = message_template;
        auto message = notify::render_template(rule, std::nullopt, json("done"), kRow);
        EXPECT_EQ(message.subject, rule_name);
        EXPECT_EQ(message.body, body) << message_template;
    }
}

}  // namespace
