// Row data validation: the rules and messages of every field kind, the
// gathered message of a row, user patterns on RE2, and the value helpers of
// the reference lookup and bulk creation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entities/entity_row_validation.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services::entity_row_service;
using Json = nlohmann::json;
using models::FieldDefinition;
using testing::HasSubstr;

// A field "f" of the kind, with extra attributes (validation, options) given
// as a JSON object.
FieldDefinition field(const std::string& kind, const std::string& extra = "{}",
                      const std::string& name = "f") {
    Json definition = Json::parse(extra);
    definition["name"] = name;
    definition["field_type"] = kind;
    definition["required"] = false;
    auto parsed = models::entity_type::read_field_definition(definition);
    EXPECT_TRUE(parsed.has_value()) << definition.dump();
    return parsed ? *parsed : FieldDefinition{};
}

// "" when the data passes, else the message after "Validation failed: ".
std::string faults(const FieldDefinitions& fields, const Json& data) {
    auto result = validate_row_data(fields, data);
    if (result) return "";
    EXPECT_EQ(result.error().kind(), error::ErrorKind::BadRequest);
    const std::string prefix = "Validation failed: ";
    const auto& message = result.error().message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    return message.substr(prefix.size());
}

TEST(ValidateRowData, RulesOfEveryFieldKind) {
    struct Case {
        std::string kind, extra, value, expected;  // value as JSON text; expected "" for passing
    };
    const std::string kIntegerRange = "-2147483648 to 2147483647";
    const std::vector<Case> cases = {
        // text kinds: lengths in UTF-8 bytes, patterns searched unanchored
        {"text", "{}", R"("anything")", ""},
        {"text", "{}", "42", ""},
        {"text", R"({"validation":{"min_length":3}})", R"("é")", "f: Length 2 is below minimum of 3"},
        {"rich_text", R"({"validation":{"max_length":3}})", R"("abcd")", "f: Length 4 exceeds maximum of 3"},
        {"code", R"({"validation":{"pattern":"abc"}})", R"("xxabcxx")", ""},
        {"text", R"({"validation":{"pattern":"^abc$"}})", R"("xxabc")",
         "f: Value does not match pattern '^abc$'"},
        {"text", R"({"validation":{"pattern":"("}})", R"("x")", "f: Invalid validation pattern: '('"},
        {"text", R"j({"validation":{"pattern":"a(?=b)"}})j", R"("ab")",
         "f: Invalid validation pattern: 'a(?=b)'"},
        {"text", R"({"validation":{"min_length":5,"pattern":"^z"}})", R"("abc")",
         "f: Length 3 is below minimum of 5; f: Value does not match pattern '^z'"},
        {"email", "{}", R"("ann@example.org")", ""},
        {"email", "{}", R"("")", "f: Invalid email address"},
        {"email", "{}", R"("ann smith@example.org")", "f: Invalid email address"},
        {"email", R"({"validation":{"min_length":5}})", R"("a@b")",
         "f: Invalid email address; f: Length 3 is below minimum of 5"},
        {"url", "{}", R"("http://")", ""},
        {"image_url", "{}", R"("HTTP://example.org")", "f: URL must start with http:// or https://"},
        {"file_url", "{}", R"("ftp://example.org")", "f: URL must start with http:// or https://"},
        {"phone", "{}", R"("")", ""},
        {"phone", "{}", R"("+1 (555) 123-4567")", ""},
        {"phone", "{}", R"("555 CALL")", "f: Invalid phone number format"},
        // numbers: messages in the shortest form, never with an exponent
        {"number", R"({"validation":{"min":0}})", "-5", "f: Value -5 is less than minimum 0"},
        {"number", R"({"validation":{"max":10}})", "1e21",
         "f: Value 1000000000000000000000 exceeds maximum 10"},
        {"number", R"({"validation":{"decimal_places":2}})", "0.30000000000000004",
         "f: Value 0.30000000000000004 has more than 2 decimal place(s)"},
        {"number", R"({"validation":{"step":0.1}})", "0.3", ""},
        {"number", R"({"validation":{"step":0.5}})", "1.25", "f: Value 1.25 is not a multiple of 0.5"},
        {"number", R"({"validation":{"step":0}})", "1.25", ""},
        {"number", R"({"validation":{"min":100}})", R"("12.5")", ""},
        {"number", "{}", R"("twelve")", "f: Value must be a number"},
        {"number", "{}", R"("1e5")", "f: Value must be a number"},
        {"number", "{}", "true", "f: Value must be a number"},
        {"number", "{}", "\"1" + std::string(400, '0') + "\"", "f: Value must be a number"},
        {"integer", "{}", "5.0", ""},
        {"integer", "{}", "5.5", "f: Value must be a whole number"},
        {"integer", "{}", "2147483647", ""},
        {"integer", "{}", "2147483648", "f: Value 2147483648 is outside the integer range " + kIntegerRange},
        {"integer", "{}", "-2147483649",
         "f: Value -2147483649 is outside the integer range " + kIntegerRange},
        {"integer", R"({"validation":{"min":100}})", R"("42")", ""},
        {"integer", "{}", R"("+42")", ""},
        {"integer", "{}", R"("-2147483648")", ""},
        {"integer", "{}", R"("2147483648")",
         "f: Value 2147483648 is outside the integer range " + kIntegerRange},
        {"integer", "{}", R"("4.0")", "f: Value must be an integer"},
        {"integer", "{}", R"("12a")", "f: Value must be an integer"},
        {"integer", "{}", R"("")", "f: Value must be an integer"},
        {"integer", "{}", "[1]", "f: Value must be an integer"},
        {"integer", R"({"validation":{"min":0}})", "-5.5",
         "f: Value must be a whole number; f: Value -5.5 is less than minimum 0"},
        {"decimal", R"({"validation":{"decimal_places":2,"scale":1}})", "1.234",
         "f: Value 1.234 has more than 2 decimal place(s); f: Value 1.234 has more than 1 decimal place(s)"},
        {"decimal", "{}", "9999999999.99", ""},
        {"decimal", "{}", "9999999999.995",
         "f: Value 9999999999.995 does not fit 12 digit(s) with 2 decimal place(s)"},
        {"decimal", R"({"validation":{"precision":2,"scale":2}})", "0.994",
         "f: Value 0.994 has more than 2 decimal place(s)"},
        {"decimal", R"({"validation":{"precision":4}})", "99.995",
         "f: Value 99.995 does not fit 4 digit(s) with 2 decimal place(s)"},
        {"decimal", "{}", R"("-12.34")", ""},
        {"decimal", "{}", R"("12,34")", "f: Value must be a number"},
        {"currency", "{}", "123.456", ""},
        {"currency", "{}", "10000000000",
         "f: Value 10000000000 does not fit 12 digit(s) with 2 decimal place(s)"},
        {"percentage", "{}", "150", "f: Value 150 exceeds maximum 100"},
        {"percentage", "{}", "-1", "f: Value -1 is less than minimum 0"},
        {"percentage", R"({"validation":{"min":-50,"max":50,"step":7}})", "-10", ""},
        {"percentage", R"({"validation":{"decimal_places":1}})", "12.25",
         "f: Value 12.25 has more than 1 decimal place(s)"},
        {"rating", "{}", "6", "f: Rating must be between 0 and 5"},
        {"rating", "{}", "3.5", "f: Rating must be a whole number"},
        {"rating", R"({"validation":{"rating_max":10}})", "11", "f: Rating must be between 0 and 10"},
        {"rating", R"({"validation":{"rating_max":10}})", "10", ""},
        {"rating", R"({"validation":{"rating_max":4000000000}})", "3000000000",
         "f: Rating must be between 0 and 2147483647"},
        {"rating", "{}", R"("3")", "f: Rating must be a number"},
        {"boolean", "{}", "false", ""},
        {"boolean", "{}", R"("true")", ""},
        {"boolean", "{}", "1", "f: Value must be true or false"},
        {"boolean", "{}", R"("yes")", "f: Value must be true or false"},
        // dates: real calendar days; bounds compared as texts
        {"date", "{}", R"("2024-02-29")", ""},
        {"date", "{}", R"("2023-02-29")", "f: Date must be a calendar date in YYYY-MM-DD format"},
        {"date", "{}", R"("0000-01-01")", "f: Date must be a calendar date in YYYY-MM-DD format"},
        {"date", "{}", "20240101", "f: Date must be a calendar date in YYYY-MM-DD format"},
        {"date", R"({"validation":{"min_date":"2024-01-01"}})", R"("2023-12-31")",
         "f: Date 2023-12-31 is before minimum 2024-01-01"},
        {"date", R"({"validation":{"max_date":"2024-06-30"}})", R"("2024-6-30")",
         "f: Date must be a calendar date in YYYY-MM-DD format; f: Date 2024-6-30 is after maximum "
         "2024-06-30"},
        {"date", R"({"validation":{"max_date":"2024-06-30"}})", R"("2024-06-30T10:00:00Z")",
         "f: Date must be a calendar date in YYYY-MM-DD format; f: Date 2024-06-30T10:00:00Z is after "
         "maximum "
         "2024-06-30"},
        {"datetime", "{}", R"("2024-06-30T10:00:00Z")", ""},
        {"datetime", "{}", R"("2024-06-30t10:00:00.123456789z")", ""},
        {"datetime", "{}", R"("2024-06-30 10:00:00-15:59")", ""},
        {"datetime", R"({"validation":{"min_date":"2024-07"}})", R"("2024-06-30T10:00:00+02:00")",
         "f: Date 2024-06-30T10:00:00+02:00 is before minimum 2024-07"},
        {"datetime", "{}", R"("0001-01-01T00:00:00-15:59")", ""},
        {"datetime", "{}", R"("9999-12-31T23:59:59Z")", ""},
        // the column would give these back in UTC as years 0 and 10000
        {"datetime", "{}", R"("0001-01-01T00:00:00+00:01")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("9999-12-31T23:59:59-00:01")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("2024-06-30T10:00:00")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("2024-06-30T10:00:00+16:00")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("2024-06-30T24:00:00Z")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("2023-02-29T10:00:00Z")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"datetime", "{}", R"("2024-06-30T10:00:00.1234567890Z")",
         "f: Datetime must be an RFC 3339 date and time with an offset, like 2024-06-30T10:00:00Z"},
        {"time", "{}", R"("09:30")", ""},
        {"time", "{}", R"("23:59:59")", ""},
        {"time", "{}", R"("25:99")", "f: Hours must be 0-23; f: Minutes must be 0-59"},
        {"time", "{}", R"("12:00:60")", "f: Seconds must be 0-59"},
        {"time", "{}", R"("9:30")", "f: Time must be in HH:MM or HH:MM:SS format"},
        {"time", "{}", "930", "f: Time must be in HH:MM or HH:MM:SS format"},
        // durations: "H:MM:SS", hours up to what an INTERVAL holds
        {"duration", "{}", R"("1:30:00")", ""},
        {"duration", "{}", R"("3:24:00")", ""},
        {"duration", "{}", R"("0000:00:00")", ""},
        {"duration", "{}", R"("2562047787:59:59")", ""},
        {"duration", "{}", R"("2562047788:00:00")", "f: Duration is too long (at most 2562047787 hours)"},
        {"duration", "{}", R"("99999999999999999999999:00:00")",
         "f: Duration is too long (at most 2562047787 hours)"},
        {"duration", "{}", R"("1:60:60")", "f: Minutes must be 0-59; f: Seconds must be 0-59"},
        {"duration", "{}", R"("1:2:3")", "f: Duration must be in H:MM:SS format"},
        {"duration", "{}", R"("01:30")", "f: Duration must be in H:MM:SS format"},
        {"duration", "{}", "90", "f: Duration must be in H:MM:SS format"},
        {"color", "{}", R"("#ff00AA")", ""},
        {"color", "{}", R"("#FF00ZZ")", "f: Color must be a hex code like #FF0000"},
        {"color", "{}", R"("FF0000")", "f: Color must be a hex code like #FF0000"},
        {"json", "{}", R"("{\"a\": [1, 2]}")", ""},
        {"json", "{}", R"("{\"a\": 1} x")", "f: Value is not valid JSON"},
        {"json", "{}", R"({"a": 1})", ""},
        // selects: a closed select takes only its options
        {"select", R"({"options":["a","b"]})", R"("a")", ""},
        {"select", R"({"options":["a","b"]})", R"("A")", "f: Invalid option: 'A'. Allowed values: [a, b]"},
        {"select", R"({"options":["1"]})", "1", "f: Invalid option: '1'. Allowed values: [1]"},
        {"select", R"({"options":["a","b"],"allow_new_options":true})", R"("c")", ""},
        {"select", "{}", R"("anything")", ""},
        {"multi_select", R"({"options":["a","b"]})", R"(["a","c",1])",
         "f: Invalid option: 'c'. Allowed values: [a, b]; f: Multi-select values must be strings"},
        {"multi_select", "{}", R"(["a","c",1])", "f: Multi-select values must be strings"},
        {"multi_select", "{}", R"(["a",null,{}])",
         "f: Multi-select values must be strings; f: Multi-select values must be strings"},
        {"multi_select", R"({"options":["a","b"]})", R"("c")", ""},
        {"multi_select", "{}", "5", "f: Value must be an array of strings"},
        {"tags", "{}", R"(["x","y"])", ""},
        {"tags", "{}", R"(["x",1,2])", "f: Tags must be an array of strings"},
        {"tags", "{}", R"("x")", "f: Tags must be an array of strings"},
        // geometries
        {"geo_point", "{}", R"({"lat":-90,"lng":180})", ""},
        {"geo_point", "{}", "{}",
         "f: GeoPoint must have a numeric 'lat' field; f: GeoPoint must have a numeric 'lng' field"},
        {"geo_point", "{}", R"({"lat":90.5,"lng":-181})",
         "f: Latitude must be between -90 and 90; f: Longitude must be between -180 and 180"},
        {"geo_point", "{}", "[1,2]", "f: GeoPoint must be an object with lat and lng"},
        {"geo_line", "{}", R"({"type":"LineString","coordinates":[[13.4,52.5],[2.35,48.86]]})", ""},
        {"geo_line", "{}", R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3]]]})", ""},
        {"geo_line", "{}", R"({"type":"LineString","coordinates":[[0,0,5],[1,1,5]]})",
         "f: GeoLine must be a GeoJSON LineString or MultiLineString of [longitude, latitude] positions"},
        {"geo_line", "{}", R"({"type":"LineString","coordinates":[[0,0]]})",
         "f: GeoLine must be a GeoJSON LineString or MultiLineString of [longitude, latitude] positions"},
        {"geo_line", "{}", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})",
         "f: GeoLine must be a GeoJSON LineString or MultiLineString of [longitude, latitude] positions"},
        {"geo_polygon", "{}", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})", ""},
        {"geo_polygon", "{}", R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]})", ""},
        {"geo_polygon", "{}", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1]]]})",
         "f: GeoPolygon must be a GeoJSON Polygon or MultiPolygon of closed rings of [longitude, latitude] "
         "positions"},
        {"geo_polygon", "{}", R"j("POLYGON((0 0,1 0,1 1,0 0))")j",
         "f: GeoPolygon must be a GeoJSON Polygon or MultiPolygon of closed rings of [longitude, latitude] "
         "positions"},
        {"range", "{}", R"({"min":1,"max":1})", ""},
        {"range", R"({"validation":{"min":6}})", R"({"min":5,"max":1})",
         "f: Range min must be less than or equal to max; f: Range min 5 is below the floor 6"},
        {"range", R"({"validation":{"max":10}})", R"({"min":1,"max":20})",
         "f: Range max 20 exceeds the ceiling 10"},
        {"range", R"({"validation":{"min":6}})", R"({"max":"2"})",
         "f: Range must have a numeric 'min' field; f: Range must have a numeric 'max' field"},
        {"range", "{}", "[1,2]", "f: Range must be an object with min and max"},
        {"rrule", "{}", R"("FREQ=DAILY;INTERVAL=2")", ""},
        {"rrule", "{}", R"("")",
         "f: RRULE must contain a valid FREQ (DAILY, WEEKLY, MONTHLY, or YEARLY); f: Unknown RRULE "
         "component: ''"},
        {"rrule", "{}", R"("FREQ=DAILY;")", "f: Unknown RRULE component: ''"},
        {"rrule", "{}", R"("RRULE:FREQ=WEEKLY")", "f: Unknown RRULE component: 'RRULE:FREQ'"},
        {"rrule", "{}", R"("freq=daily")",
         "f: RRULE must contain a valid FREQ (DAILY, WEEKLY, MONTHLY, or YEARLY); f: Unknown RRULE "
         "component: 'freq'"},
        {"file_reference", "{}", R"({"any":"thing"})", ""},
    };
    for (const auto& [kind, extra, value, expected] : cases) {
        Json data = {{"f", Json::parse(value)}};
        EXPECT_EQ(faults({field(kind, extra)}, data), expected) << kind << " " << extra << " value " << value;
    }
}

TEST(ValidateRowData, GathersFaultsInFieldOrderIntoOneMessage) {
    FieldDefinitions fields = {field("number", R"({"validation":{"min":0}})", "price"),
                               field("email", "{}", "contact"), field("text", "{}", "note")};
    auto result = validate_row_data(fields, {{"contact", "nobody"}, {"note", "fine"}, {"price", -5}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(result.error().message(),
              "Validation failed: price: Value -5 is less than minimum 0; contact: Invalid email address");
}

TEST(ValidateRowData, ChecksOnlyDefinedPresentValuesOfFieldsUsersFill) {
    FieldDefinitions fields = {
        field("integer", "{}", "count"),
        field("text", R"({"reference_entity_type_id":"9c0ffee0-0000-4000-8000-000000000001"})", "owner"),
        field("uid", "{}", "code"),
        field("auto_increment", "{}", "number"),
        field("date", R"({"auto_id":true})", "stamp"),
        field("date", R"({"default_column":true})", "created_at"),
    };
    for (const auto& data : std::initializer_list<Json>{
             Json::array({1, 2}),
             Json("text"),
             Json(),
             Json::object(),
             {{"count", nullptr}},                // null is never checked
             {{"Count", "x"}, {"unknown", "x"}},  // keys match exactly; others are ignored
             {{"owner", 12}, {"code", "x"}, {"number", "x"}, {"stamp", "x"}, {"created_at", "x"}}})
        EXPECT_EQ(faults(fields, data), "") << data.dump();
}

TEST(ValidateRowData, ANulAnywhereIsRefusedBeforeAnyRuleNamingWhereItSits) {
    // Fields the rules skip (automatic ones, undefined keys) are no exception:
    // no storage can hold the character.
    FieldDefinitions fields = {field("integer", "{}", "count"), field("uid", "{}", "code"),
                               field("json", "{}", "extra")};
    const std::string nul("x\0y", 3);
    struct Case {
        Json data;
        std::string path;
    };
    for (const auto& [data, path] : std::vector<Case>{
             {{{"count", "many"}, {"note", nul}}, "note"},
             {{{"code", nul}}, "code"},
             {{{"extra", {{"list", {"a", nul}}}}}, "extra.list[1]"},
             {{{nul, 1}}, "x\\u0000y"},
             {{{"extra", {{nul, 1}}}}, "extra.x\\u0000y"},
         }) {
        auto result = validate_row_data(fields, data);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().kind(), error::ErrorKind::BadRequest);
        EXPECT_EQ(result.error().message(),
                  "Field '" + path + "' contains a NUL character, which cannot be stored");
    }
}

TEST(ValidateRowData, UserPatternsRunOnALinearTimeEngine) {
    // A backtracking engine takes exponential time on this input; RE2 answers at once.
    std::string input = std::string(5000, 'a') + "!";
    EXPECT_EQ(faults({field("text", R"({"validation":{"pattern":"(a+)+$"}})")}, {{"f", input}}),
              "f: Value does not match pattern '(a+)+$'");
    EXPECT_EQ(
        faults({field("text", R"({"validation":{"pattern":"(a|aa)+b"}})")}, {{"f", std::string(3000, 'a')}}),
        "f: Value does not match pattern '(a|aa)+b'");
}

TEST(ValidateRowData, PatternLengthIsCappedAndEachBadPatternNamesItsField) {
    Json longest = {{"validation", {{"pattern", std::string(kMaxPatternBytes, 'a')}}}};
    Json too_long = {{"validation", {{"pattern", std::string(kMaxPatternBytes + 1, 'a')}}}};
    EXPECT_EQ(faults({field("text", longest.dump())}, {{"f", std::string(kMaxPatternBytes, 'a')}}), "");
    EXPECT_EQ(faults({field("text", too_long.dump())}, {{"f", "a"}}),
              "f: Validation pattern is too long (1001 bytes, at most 1000)");

    FieldDefinitions fields = {field("text", R"({"validation":{"pattern":"[a-"}})", "first"),
                               field("code", R"({"validation":{"pattern":"x{2,1}"}})", "second")};
    EXPECT_EQ(faults(fields, {{"first", "a"}, {"second", "b"}}),
              "first: Invalid validation pattern: '[a-'; second: Invalid validation pattern: 'x{2,1}'");
}

TEST(TruncateWithEllipsis, CutsOnCharacterBoundaries) {
    std::string forty(40, 'x');
    EXPECT_EQ(truncate_with_ellipsis(forty, 40), forty);
    EXPECT_EQ(truncate_with_ellipsis(forty + "y", 40), forty + "…");
    // "é" is two bytes; a cut after 40 bytes would split it.
    EXPECT_EQ(truncate_with_ellipsis(std::string(39, 'x') + "éz", 40), std::string(39, 'x') + "…");
    EXPECT_EQ(truncate_with_ellipsis("", 0), "");
}

TEST(ReferenceMatchOutcome, OneMatchResolvesOthersExplain) {
    auto owner =
        field("text", R"({"reference_entity_type_id":"9c0ffee0-0000-4000-8000-000000000001"})", "owner");
    auto first = *Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    auto second = *Uuid::parse("9c0ffee0-0000-4000-8000-000000000002");
    std::vector<Uuid> one = {first}, two = {first, second};

    auto resolved = reference_match_outcome(owner, "Alice", "People", one);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, first);
    EXPECT_EQ(reference_match_outcome(owner, "Alice", "People", {}).error(),
              "'owner': no row in 'People' matches 'Alice'");
    EXPECT_EQ(reference_match_outcome(owner, std::string(45, 'n'), "People", two).error(),
              "'owner': multiple rows in 'People' match '" + std::string(40, 'n') +
                  "…'. Provide the UUID directly.");
}

TEST(DetachReference, LiftsMarkersOfReferenceFieldsOnly) {
    FieldDefinitions fields = {
        field("text", R"({"reference_entity_type_id":"9c0ffee0-0000-4000-8000-000000000001"})", "owner"),
        field("text", R"({"reference_entity_type_id":"9c0ffee0-0000-4000-8000-000000000001"})", "team"),
        field("text", "{}", "note")};
    Json data = {
        {"owner", {{"_detached_ref", "Alice"}}}, {"team", {{"name", "x"}}}, {"note", {{"_detached_ref", 1}}}};
    EXPECT_EQ(detach_reference(data, fields), Json({{"owner", "Alice"}}));
    EXPECT_EQ(data, Json({{"owner", nullptr}, {"team", {{"name", "x"}}}, {"note", {{"_detached_ref", 1}}}}));

    Json not_an_object = Json::array({1});
    EXPECT_EQ(detach_reference(not_an_object, fields), Json::object());
    EXPECT_EQ(not_an_object, Json::array({1}));
}

// Which field a refusal names comes from PostgreSQL's constraint names; the
// entity tests check them against a real server. These cover the errors
// that must pass through unchanged and the forms without a field.
TEST(RowWriteError, MapsOnlyValueRefusals) {
    FieldDefinitions fields = {field("select", R"({"options":["open","closed"]})", "Status"),
                               field("text", "{}", "Title")};
    fields[1].required = true;

    auto unchanged = [&](const AppError& error) {
        auto mapped = row_write_error(error, fields);
        EXPECT_EQ(mapped.kind(), error.kind()) << error.fmt();
        EXPECT_EQ(mapped.message(), error.message());
    };
    unchanged(AppError::internal("Native INSERT failed on et_1b4e28ba: boom"));
    unchanged(AppError::database({"relation \"et_x\" does not exist", "42P01"}));
    unchanged(AppError::database({"connection lost", ""}));

    struct Case {
        error::DbError db_error;
        Json data;
        std::string message;
    };
    for (const auto& [db_error, data, message] : std::initializer_list<Case>{
             {{"new row violates check constraint", "23514", "et_1b4e28ba_status_check"},
              Json(),
              "Validation failed: Status: Value is not one of the allowed options: [open, closed]"},
             {{"new row violates check constraint", "23514", "et_1b4e28ba_status_check1"},
              Json(),
              "Validation failed: Status: Value is not one of the allowed options: [open, closed]"},
             {{"new row violates check constraint", "23514", "et_1b4e28ba_other_check"},
              Json(),
              "Validation failed: new row violates check constraint"},
             {{"null value in column", "23502"},
              Json{{"Status", "open"}},
              "Validation failed: Title: Value is required"},
             {{"null value in column", "23502"},
              Json{{"Title", nullptr}, {"Status", "open"}},
              "Validation failed: Title: Value is required"},
             {{"null value in column", "23502"}, Json(), "Validation failed: null value in column"},
             {{"invalid input syntax for type uuid: \"Alice\"", "22P02"},
              Json(),
              "Validation failed: invalid input syntax for type uuid: \"Alice\""},
         }) {
        auto mapped = row_write_error(AppError::database(db_error), fields, data);
        EXPECT_EQ(mapped.kind(), error::ErrorKind::BadRequest) << db_error.sqlstate;
        EXPECT_EQ(mapped.message(), message) << db_error.sqlstate;
    }
}

}  // namespace
