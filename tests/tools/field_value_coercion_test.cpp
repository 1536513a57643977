#include "tools/entities/field_value_coercion.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "support/entity_fixtures.hpp"

namespace {

using namespace orvel_backend;
using entity_tools::coerce_field_values;
using entity_tools::validate_required_fields;
using Json = nlohmann::json;

models::entity_type::FieldDefinitions definitions(const Json& fields) {
    auto parsed = models::entity_type::parse_field_definitions(fields);
    EXPECT_TRUE(parsed) << fields.dump();
    return parsed.value_or(models::entity_type::FieldDefinitions{});
}

// One field, one proposed value: either the coerced value or the single
// message line the model reads.
struct Case {
    const char* label;
    Json field;
    Json value;
    Json coerced;              // expected value when `message` is empty
    std::string message = {};  // expected line after "Data validation failed:\n"
};

TEST(FieldValueCoercion, TurnsLooseValuesIntoTheFieldKindsOrNamesTheFault) {
    using support::field;
    const std::string long_array = Json::array({"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}).dump();
    for (const auto& c : std::initializer_list<Case>{
             {"currency text", field("price", "currency"), "12.50", 12.5},
             {"currency whole number becomes a float", field("price", "currency"), 5, 5.0},
             {"currency with a comma", field("price", "currency"), "12,50", nullptr,
              "'price': expected number, got string '12,50'"},
             {"number infinity becomes null", field("price", "number"), "inf", nullptr},
             {"number below its minimum", field("price", "number", {{"validation", {{"min", 0}}}}), "-5",
              -5.0, "'price': -5 is below minimum 0"},
             {"number shows a long value cut", field("price", "number"), Json::parse(long_array), nullptr,
              "'price': expected number, got array '" + long_array.substr(0, 30) + "...'"},
             {"integer from a whole float", field("qty", "integer"), 3.0, 3},
             {"integer from text", field("qty", "integer"), "-42", -42},
             {"integer with a fraction", field("qty", "integer"), 3.5, nullptr,
              "'qty': expected integer, got number '3.5'"},
             {"integer text with a fraction", field("qty", "integer"), "3.5", nullptr,
              "'qty': expected integer, got string '3.5'"},
             {"integer above its maximum", field("qty", "integer", {{"validation", {{"max", 10}}}}), 11, 11,
              "'qty': 11 exceeds maximum 10"},
             {"rating above the default maximum", field("score", "rating"), 7, nullptr,
              "'score': rating 7 exceeds max 5"},
             {"rating below zero", field("score", "rating"), -1, nullptr, "'score': rating -1 is below 0"},
             {"rating that is not a number", field("score", "rating"), "high", nullptr,
              "'score': expected integer for rating, got string"},
             {"boolean yes", field("flag", "boolean"), "YES", true},
             {"boolean zero text", field("flag", "boolean"), "0", false},
             {"boolean number", field("flag", "boolean"), 1, nullptr,
              "'flag': number '1' is not a valid boolean. Allowed: [true, false]"},
             {"tags from text", field("labels", "tags"), " a, b ,,", Json::array({"a", "b", "", ""})},
             {"tags from mixed array", field("labels", "multi_select"), Json::array({1, true, "x"}),
              Json::array({"1", "true", "x"})},
             {"tags from an object", field("labels", "tags"), Json::object(), nullptr,
              "'labels': expected array of strings, got object"},
             {"select outside its options", field("status", "select", {{"options", {"Open", "Closed"}}}),
              "open", nullptr, "'status': 'open' is not a valid option. Allowed: [Open, Closed]"},
             {"open select takes a new value",
              field("status", "select", {{"options", {"Open", "Closed"}}, {"allow_new_options", true}}),
              "open", "open"},
             {"select given a number", field("status", "select", {{"options", {"Open"}}}), 2, nullptr,
              "'status': expected one of [Open], got number '2'"},
             {"legacy point", field("place", "geo_point"), Json{{"lat", 48.1}, {"lng", 11.6}},
              Json{{"lat", 48.1}, {"lng", 11.6}}},
             {"line given a point", field("route", "geo_line"),
              Json{{"type", "Point"}, {"coordinates", {1, 2}}}, nullptr,
              "'route': geometry type 'Point' is not allowed here; expected one of [\"LineString\", "
              "\"MultiLineString\"]"},
             {"polygon without coordinates", field("area", "geo_polygon"), Json{{"type", "Polygon"}}, nullptr,
              "'area': GeoJSON geometry must carry a 'coordinates' array"},
             {"date that is no calendar day", field("day", "date"), "2026-02-30", nullptr,
              "'day': expected date in YYYY-MM-DD format, got '2026-02-30'"},
             {"date given a number", field("day", "date"), 20260101, nullptr,
              "'day': expected date string in YYYY-MM-DD format, got number"},
             {"datetime with a space and no offset", field("at", "datetime"), "2026-04-03 14:30:00",
              "2026-04-03 14:30:00"},
             {"datetime with an offset", field("at", "datetime"), "2026-04-03T14:30:00.5+02:00",
              "2026-04-03T14:30:00.5+02:00"},
             {"datetime without time", field("at", "datetime"), "2026-04-03", nullptr,
              "'at': expected datetime in ISO 8601 / RFC3339 format (e.g. '2026-04-03T14:30:00Z'), got "
              "'2026-04-03'"},
             {"time at 24 hours", field("at", "time"), "24:00", nullptr,
              "'at': expected time in HH:MM or HH:MM:SS format, got '24:00'"},
             {"duration of days, hours and minutes", field("took", "duration"), "2:05:30", "2:05:30"},
             {"duration with 24 hours", field("took", "duration"), "1:24:00", nullptr,
              "'took': expected duration in DD:HH:MM format (days:hours:minutes, hours 0-23, minutes 0-59), "
              "got "
              "'1:24:00'"},
             {"multi-byte text over its maximum",
              field("word", "text", {{"validation", {{"max_length", 3}}}}), "äöüß", nullptr,
              "'word': text exceeds maximum 3 chars"},
             {"multi-byte text at its maximum", field("word", "text", {{"validation", {{"max_length", 4}}}}),
              "äöüß", "äöüß"},
             {"reference given a number",
              field("owner", "text", {{"reference_entity_type_id", "0b5e6d2a-1111-4222-8333-444455556666"}}),
              5, nullptr, "'owner': reference field expects a string (UUID or row name), got number"},
             {"range without max", field("span", "range"), Json{{"min", 1}}, nullptr,
              "'span': Range expects {\"min\": number, \"max\": number}"},
             {"uid that is no UUID", field("code", "uid"), "nope", nullptr,
              "'code': expected UUID, got 'nope'"},
             {"json takes anything", field("blob", "json"), Json::array({1, {{"a", nullptr}}}),
              Json::array({1, {{"a", nullptr}}})},
             {"null means no value", field("qty", "integer"), nullptr, nullptr},
         }) {
        auto fields = definitions(Json::array({c.field}));
        const auto& key = c.field["name"].get_ref<const std::string&>();
        auto result = coerce_field_values(fields, Json{{key, c.value}});
        if (c.message.empty()) {
            ASSERT_TRUE(result) << c.label << ": " << result.error();
            EXPECT_EQ(result->dump(), Json({{key, c.coerced}}).dump()) << c.label;
        } else {
            ASSERT_FALSE(result) << c.label << ": " << result->dump();
            EXPECT_EQ(result.error(), "Data validation failed:\n" + c.message) << c.label;
        }
    }
}

TEST(FieldValueCoercion, ReportsEveryFaultInKeyOrderAndRefusesNonObjects) {
    auto fields = definitions(Json::array({support::field("b", "integer"), support::field("a", "boolean")}));
    auto result = coerce_field_values(fields, Json{{"b", "x"}, {"a", "maybe"}, {"unknown", {1, 2}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Data validation failed:\n'a': string 'maybe' is not a valid boolean. Allowed: [true, false]\n"
              "'b': expected integer, got string 'x'");

    for (const auto& data : {Json::array({1}), Json("text"), Json(5)}) {
        auto refused = coerce_field_values(fields, data);
        ASSERT_FALSE(refused) << data.dump();
        EXPECT_EQ(refused.error(), "Data must be a JSON object");
    }
    // Keys that name no field pass untouched, also for a type whose stored
    // definitions do not read (treated as no fields).
    auto untouched = coerce_field_values({}, Json{{"anything", "3"}});
    ASSERT_TRUE(untouched);
    EXPECT_EQ(*untouched, (Json{{"anything", "3"}}));
}

TEST(RequiredFields, ReportsMissingAndNullButNeverSystemFilledFields) {
    using support::field;
    auto fields = definitions(Json::array({
        field("title", "text", {{"required", true}}),
        field("code", "uid", {{"required", true}}),
        field("number", "auto_increment", {{"required", true}}),
        field("key", "text", {{"required", true}, {"auto_id", true}}),
        field("created_at", "datetime", {{"required", true}, {"default_column", true}}),
        field("owner", "text",
              {{"required", true}, {"reference_entity_type_id", "0b5e6d2a-1111-4222-8333-444455556666"}}),
        field("note", "text", {{"required", true}}),
    }));
    auto missing = validate_required_fields(fields, Json{{"title", nullptr}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().fmt(), "Bad request: Missing required field(s): title, note");
    EXPECT_TRUE(validate_required_fields(fields, Json{{"title", ""}, {"note", 0}}));
    EXPECT_TRUE(validate_required_fields(fields, Json::array()));
}

}  // namespace
