// Field value conversion: every transform over the JSON kinds it meets, the
// float grammar of texts, and the duration notation with its saturation.

#include "entities/field_conversion.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace {

using orvel_backend::models::FieldTransform;
using orvel_backend::services::field_conversion::convert_value;
using Json = nlohmann::json;

// Values are JSON texts, so that 7 (an integer) and 7.0 (a float) stay apart;
// a missing parameter is nullptr, and so is the result of a conversion that
// fails (kFails).
constexpr const char* kFails = nullptr;

struct Case {
    FieldTransform transform;
    const char* value;
    const char* parameter;
    const char* expected;
};

constexpr auto AsIs = FieldTransform::AsIs;
constexpr auto ToString = FieldTransform::ToString;
constexpr auto ToNumber = FieldTransform::ToNumber;
constexpr auto Clear = FieldTransform::Clear;
constexpr auto Hours = FieldTransform::NumberToDurationHours;
constexpr auto Minutes = FieldTransform::NumberToDurationMinutes;
constexpr auto Multiply = FieldTransform::Multiply;
constexpr auto Divide = FieldTransform::Divide;
constexpr auto Template = FieldTransform::Template;

TEST(ConvertValue, TransformsEachKindOfValue) {
    for (const auto& [transform, value, parameter, expected] : std::initializer_list<Case>{
             // as_is and clear
             {AsIs, R"({"b":[1,2],"a":null})", nullptr, R"({"a":null,"b":[1,2]})"},
             {AsIs, "7", nullptr, "7"},
             {Clear, R"("text")", nullptr, "null"},
             {Clear, "[1]", nullptr, "null"},
             // null stays null whatever the transform; only null and clear give null
             {ToString, "null", nullptr, "null"},
             {Template, "null", R"("x{value}")", "null"},
             {ToNumber, "null", nullptr, "null"},
             {Hours, "null", nullptr, "null"},
             {Divide, "null", "0", "null"},
             // to_string
             {ToString, "42", nullptr, R"("42")"},
             {ToString, "2.5", nullptr, R"("2.5")"},
             {ToString, "3.0", nullptr, R"("3.0")"},
             {ToString, "true", nullptr, R"("true")"},
             {ToString, "false", nullptr, R"("false")"},
             {ToString, "[1, 2]", nullptr, R"("[1,2]")"},
             {ToString, R"({"z": 1, "a": "x"})", nullptr, R"("{\"a\":\"x\",\"z\":1}")"},
             {ToString, R"("same")", nullptr, R"("same")"},
             // to_number: texts always become floats; the grammar is strict
             {ToNumber, R"("12.5")", nullptr, "12.5"},
             {ToNumber, R"("7")", nullptr, "7.0"},
             {ToNumber, R"("1e3")", nullptr, "1000.0"},
             {ToNumber, R"("-.5E+1")", nullptr, "-5.0"},
             {ToNumber, R"("+.5")", nullptr, "0.5"},
             {ToNumber, R"("5.")", nullptr, "5.0"},
             {ToNumber, R"("1e400")", nullptr, kFails},
             {ToNumber, R"("1e-400")", nullptr, "0.0"},
             {ToNumber, R"("abc")", nullptr, kFails},
             {ToNumber, R"(" 12")", nullptr, kFails},
             {ToNumber, R"("12 ")", nullptr, kFails},
             {ToNumber, R"("")", nullptr, kFails},
             {ToNumber, R"(".")", nullptr, kFails},
             {ToNumber, R"("1e")", nullptr, kFails},
             {ToNumber, R"("1_000")", nullptr, kFails},
             {ToNumber, R"("0x10")", nullptr, kFails},
             {ToNumber, R"("inf")", nullptr, kFails},
             {ToNumber, R"("NaN")", nullptr, kFails},
             {ToNumber, "false", nullptr, "0"},
             {ToNumber, "true", nullptr, "1"},
             {ToNumber, "7", nullptr, "7"},
             {ToNumber, R"({"a":1})", nullptr, kFails},
             {ToNumber, "[]", nullptr, kFails},
             // durations: H:MM:SS, hours neither capped nor padded
             {Hours, "1.5", nullptr, R"("1:30:00")"},
             {Hours, R"("2")", nullptr, R"("2:00:00")"},
             {Hours, "100", nullptr, R"("100:00:00")"},
             {Hours, R"("abc")", nullptr, R"("0:00:00")"},
             {Hours, "-3", nullptr, R"("0:00:00")"},
             {Hours, R"("nan")", nullptr, R"("0:00:00")"},
             {Hours, "true", nullptr, kFails},
             {Hours, "[1]", nullptr, kFails},
             {Hours, "1e300", nullptr, R"("5124095576030431:00:15")"},
             {Hours, R"("Infinity")", nullptr, R"("5124095576030431:00:15")"},
             {Minutes, "90", nullptr, R"("1:30:00")"},
             {Minutes, "0.5", nullptr, R"("0:00:30")"},
             {Minutes, "0.25", nullptr, R"("0:00:15")"},
             {Minutes, "0.0083", nullptr, R"("0:00:00")"},  // 0.498 s
             {Minutes, "0.075", nullptr, R"("0:00:05")"},   // 4.5 s: halves away from zero
             // multiply and divide: float results, texts parsed (0 when not); a
             // division by zero or a result beyond a double fails
             {Multiply, "0.25", "100", "25.0"},
             {Multiply, "7", nullptr, "7.0"},
             {Multiply, "7", R"("3")", "7.0"},
             {Multiply, R"("3")", "2", "6.0"},
             {Multiply, R"("x")", "2", "0.0"},
             {Multiply, "false", "2", kFails},
             {Multiply, "1e308", "10", kFails},
             {Divide, "7", nullptr, "7.0"},
             {Divide, "9", "4", "2.25"},
             {Divide, R"("abc")", "4", "0.0"},
             {Divide, "5", "0", kFails},
             {Divide, R"("text")", "0.0", kFails},
             {Divide, "{}", "2", kFails},
             // template: every occurrence, the value's text inserted once
             {Template, R"("Smith")", R"("Dr. {value}")", R"("Dr. Smith")"},
             {Template, "42", R"("ID-{value}")", R"("ID-42")"},
             {Template, "1", R"("{value}-{value}")", R"("1-1")"},
             {Template, R"("{value}")", R"("<{value}>")", R"("<{value}>")"},
             {Template, "5", R"("fixed")", R"("fixed")"},
             {Template, "5", nullptr, R"("5")"},
             {Template, "2.5", "7", R"("2.5")"},
             {Template, "[1,2]", nullptr, R"("[1,2]")"},
             {Template, "true", R"("{value}!")", R"("true!")"},
         }) {
        std::optional<Json> param;
        if (parameter) param = Json::parse(parameter);
        auto converted = convert_value(Json::parse(value), transform, param);
        if (!expected) {
            EXPECT_FALSE(converted) << value << " by " << static_cast<int>(transform) << " gave "
                                    << converted->dump();
            continue;
        }
        ASSERT_TRUE(converted) << value << " by " << static_cast<int>(transform);
        const auto& result = *converted;
        auto want = Json::parse(expected);
        // Signed and unsigned integers are one kind; floats are another.
        EXPECT_EQ(result.is_number_float(), want.is_number_float())
            << value << " by " << static_cast<int>(transform);
        EXPECT_EQ(result.dump(), want.dump()) << value << " by " << static_cast<int>(transform) << " with "
                                              << (parameter ? parameter : "no parameter");
    }
}

}  // namespace
