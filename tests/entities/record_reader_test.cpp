#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/org_admin_requests.hpp"
#include "core/record.hpp"
#include "core/record_codec.hpp"  // the test's own records
#include "core/uuid.hpp"
#include "entities/definition_requests.hpp"
#include "entities/field_migration_records.hpp"
#include "entities/orchestration_queries.hpp"
#include "entities/seed_records.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;

// Records of the test's own, for the rules that no record of the product
// exercises on its own: every integer kind, an enumeration of two values, a
// record of one field, an object tagged by one of its members, and a map of
// lists of records.
namespace reader_test {

using orvel_backend::Uuid;

enum class Direction { Asc, Desc };
MORVEX_ENUM(Direction);

struct Limits {
    std::uint32_t line_number = 0;
    std::int32_t stuck_cap = 0;
    std::int64_t modifiers = 0;
    std::uint64_t max_total_tokens = 0;
    Direction direction = Direction::Asc;
};
MORVEX_RECORD(Limits);

struct ActiveChoice {
    std::optional<Uuid> id;
};
MORVEX_RECORD(ActiveChoice);

// {"kind":"parallel_bounded","max":2}: the members besides `kind` depend on it.
enum class ConcurrencyKind { Sequential, ParallelBounded, ParallelUnbounded };
MORVEX_ENUM(ConcurrencyKind);
struct Concurrency {
    ConcurrencyKind kind = ConcurrencyKind::Sequential;
    std::uint32_t max = 0;  // only for parallel_bounded
};
MORVEX_RECORD(Concurrency);

struct RunRequest {
    std::optional<Concurrency> concurrency;
    std::map<std::string, std::vector<Limits>> limits_by_provider;
};
MORVEX_RECORD(RunRequest);

// clang-format off
MORVEX_ENUM_VALUES(Direction, {Asc, "asc"}, {Desc, "desc"})
MORVEX_ENUM_VALUES(ConcurrencyKind, {Sequential, "sequential"}, {ParallelBounded, "parallel_bounded"},
                   {ParallelUnbounded, "parallel_unbounded"})

MORVEX_RECORD_FIELDS(Limits,
    defaulted("line_number", &R::line_number),
    defaulted("stuck_cap", &R::stuck_cap),
    defaulted("modifiers", &R::modifiers),
    defaulted("max_total_tokens", &R::max_total_tokens),
    defaulted("direction", &R::direction, Direction::Asc))

MORVEX_RECORD_FIELDS(ActiveChoice,
    optional("id", &R::id))

MORVEX_RECORD_FIELDS(RunRequest,
    optional("concurrency", &R::concurrency),
    defaulted("limits_by_provider", &R::limits_by_provider))
// clang-format on

bool read_json(const record::Node& node, record::Cursor& cursor, Concurrency& out) {
    if (!record::read_tag(node, cursor, "kind", "Concurrency", out.kind)) return false;
    out.max = 0;
    if (out.kind != ConcurrencyKind::ParallelBounded) return true;
    // The tag itself is skipped as an unknown key.
    using namespace record::declare;
    static const auto bounded =
        record::record_spec<Concurrency>("Concurrency", {required("max", &Concurrency::max)});
    return bounded.read(node, cursor, out);
}

void write_json(record::Writer& writer, const Concurrency& value) {
    writer.begin_object();
    writer.key("kind");
    writer.string(to_string(value.kind));
    if (value.kind == ConcurrencyKind::ParallelBounded) {
        writer.key("max");
        record::ValueCodec<std::uint32_t>::write(writer, value.max);
    }
    writer.end_object();
}

}  // namespace reader_test

namespace {

using reader_test::ActiveChoice;
using reader_test::Limits;
using reader_test::RunRequest;

// The full refusal text, or "" when the body reads.
template <class T>
std::string refusal(std::string_view body) {
    auto result = record::read<T>(body);
    return result ? std::string() : result.error().message();
}

using RefusalFn = std::string (*)(std::string_view);

struct Case {
    RefusalFn read;
    std::string body;
    std::string message;  // "" when the body must read
};

void expect_cases(std::initializer_list<Case> cases) {
    for (const auto& [read, body, message] : cases) EXPECT_EQ(read(body), message) << "body: " << body;
}

constexpr std::string_view kUuid = "6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b";

}  // namespace

TEST(RecordReader, RefusesWithTheRuleMessageAndPosition) {
    expect_cases({
        // missing and duplicate fields
        {refusal<models::InviteMemberRequest>, R"({})", "missing field `email` at line 1 column 2"},
        {refusal<models::UpdateMemberRequest>, R"({})", "missing field `role` at line 1 column 2"},
        {refusal<models::UpdateMemberRequest>, R"({"role":"admin","role":"viewer"})",
         "duplicate field `role` at line 1 column 22"},
        {refusal<models::PreviewNextRunRequest>, R"({"timezone":"UTC"})",
         "missing field `cron_expression` at line 1 column 18"},
        {refusal<models::SeedGroup>, R"({"Name":"x"})", "missing field `name` at line 1 column 12"},
        // null for a required key and for a key with a default
        {refusal<models::ExportBlueprintRequest>, R"({"entity_type_ids":null})",
         "entity_type_ids: invalid type: null, expected a sequence at line 1 column 23"},
        {refusal<models::SeedExport>,
         R"({"version":2,"groups":[],"entity_types":[],"relationships":[],"custom_field_types":null})",
         "custom_field_types: invalid type: null, expected a sequence at line 1 column 87"},
        // wrong JSON types, positions on later lines
        {refusal<models::InviteMemberRequest>, "{\n  \"email\": 5\n}",
         "email: invalid type: integer `5`, expected a string at line 2 column 12"},
        {refusal<models::MigrateFieldRequest>, R"({"field_name":"f","transform":true})",
         "transform: invalid type: boolean `true`, expected enum FieldTransform at line 1 column 34"},
        {refusal<models::PreviewNextRunRequest>, R"("x")",
         "invalid type: string \"x\", expected struct PreviewNextRunRequest at line 1 column 3"},
        // unknown variants list the accepted values in declaration order
        {refusal<models::MigrateFieldRequest>, R"({"field_name":"f","transform":"AS_IS"})",
         "transform: unknown variant `AS_IS`, expected one of `as_is`, `to_string`, `to_number`, `clear`, "
         "`number_to_duration_hours`, `number_to_duration_minutes`, `multiply`, `divide`, `template` at line "
         "1 "
         "column 37"},
        {refusal<Limits>, R"({"direction":"up"})",
         "direction: unknown variant `up`, expected `asc` or `desc` at line 1 column 17"},
        // integer kinds and ranges
        {refusal<Limits>, R"({"line_number":-1})",
         "line_number: invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {refusal<Limits>, R"({"line_number":4294967296})",
         "line_number: invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        {refusal<Limits>, R"({"stuck_cap":2.5})",
         "stuck_cap: invalid type: floating point `2.5`, expected i32 at line 1 column 16"},
        {refusal<Limits>, R"({"stuck_cap":3000000000})",
         "stuck_cap: invalid value: integer `3000000000`, expected i32 at line 1 column 23"},
        {refusal<Limits>, R"({"modifiers":1.5})",
         "modifiers: invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
        {refusal<Limits>, R"({"max_total_tokens":1e3})",
         "max_total_tokens: invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
        {refusal<models::SeedExport>, R"({"version":-1,"groups":[],"entity_types":[],"relationships":[]})",
         "version: invalid value: integer `-1`, expected u32 at line 1 column 13"},
        // the array form
        {refusal<ActiveChoice>, R"([])",
         "invalid length 0, expected struct ActiveChoice with 1 element at line 1 column 2"},
        {refusal<models::SeedGroup>, R"(["n"])",
         "invalid length 1, expected struct SeedGroup with 3 elements at line 1 column 5"},
        {refusal<models::SeedExport>, R"([2,[],[]])",
         "invalid length 3, expected struct SeedExport with 6 elements at line 1 column 9"},
        {refusal<models::SeedGroup>, R"(["n",null,5])",
         "[2]: invalid type: integer `5`, expected a string at line 1 column 11"},
        // tagged objects
        {refusal<RunRequest>, R"({"concurrency":{"kind":"parallel_bounded"}})",
         "concurrency: missing field `max` at line 1 column 42"},
        {refusal<RunRequest>, R"({"concurrency":{"max":2}})",
         "concurrency: missing field `kind` at line 1 column 24"},
        {refusal<RunRequest>, R"({"concurrency":{"kind":"files"}})",
         "concurrency.kind: unknown variant `files`, expected one of `sequential`, `parallel_bounded`, "
         "`parallel_unbounded` at line 1 column 30"},
        {refusal<RunRequest>, R"({"concurrency":5})",
         "concurrency: invalid type: integer `5`, expected internally tagged enum Concurrency at line 1 "
         "column 16"},
    });
}

TEST(RecordReader, AcceptsWhatTheRulesAllow) {
    expect_cases({
        {refusal<models::UpdateEntityGroupRequest>, "{}", ""},
        {refusal<models::UpdateEntityGroupRequest>, " {} \n", ""},
        {refusal<models::UpdateOrgRequest>, R"({"name":null})", ""},
        {refusal<models::CreateBlueprintRequest>, R"({"name":"b","manifest":null})", ""},
        {refusal<models::ExportBlueprintRequest>, R"({"entity_type_ids":[],"name":"n"})", ""},
        {refusal<Limits>, R"({"line_number":4294967295})", ""},
        {refusal<models::SeedExport>, R"({"version":0,"groups":[],"entity_types":[],"relationships":[]})",
         ""},
        {refusal<models::SeedExport>,
         R"({"version":3,"groups":[],"entity_types":[],"relationships":[],"selection":null})", ""},
        {refusal<models::SeedExport>, R"([2,[],[],[]])", ""},
        {refusal<models::SeedExport>, R"([2,[],[],[],[]])", ""},
        {refusal<models::PreviewNextRunRequest>, R"(["0 * * * *",null])", ""},
        {refusal<ActiveChoice>, R"([null])", ""},
        {refusal<RunRequest>, R"({"concurrency":{"kind":"sequential"}})", ""},
        {refusal<RunRequest>, R"({"concurrency":{"max":2,"kind":"parallel_bounded"}})", ""},
        // unknown keys of any type and any number of times
        {refusal<models::InviteMemberRequest>,
         R"({"extra":[[{"a":1}],{"b":[]}],"email":"a@b","extra":null,"model":"m","Email":5})", ""},
    });
}

TEST(RecordReader, RefusesWhatTheRulesForbid) {
    // Bodies whose exact message is covered above, or whose only point is refusal.
    for (const auto& [read, body, message] : std::initializer_list<Case>{
             {refusal<models::SeedExport>,
              R"({"version":4294967296,"groups":[],"entity_types":[],"relationships":[]})", ""},
             {refusal<models::SeedExport>,
              R"({"version":2.5,"groups":[],"entity_types":[],"relationships":[]})", ""},
             {refusal<models::SeedExport>, R"({})", ""},
             {refusal<models::SeedExport>, R"([2,[],[],[],[],null,null])", ""},
             {refusal<ActiveChoice>, R"([null,null])", ""},
             {refusal<ActiveChoice>, R"({"id":5})", ""},
             {refusal<ActiveChoice>, R"({"id":"not-a-uuid"})", ""},
             {refusal<models::CreateBlueprintRequest>, R"({"name":"b"})", ""},
             {refusal<models::PreviewNextRunRequest>, R"(["0 * * * *"])", ""},
             {refusal<RunRequest>, R"({"concurrency":{"kind":"sequential","kind":"sequential"}})", ""},
             {refusal<models::InviteMemberRequest>, R"({"email":"a@b","role":null})", ""},
             {refusal<models::InviteMemberRequest>, R"(42)", ""},
         }) {
        EXPECT_NE(read(body), message) << "body: " << body;
    }
}

TEST(RecordReader, NestedFailuresNameTheirLocation) {
    auto seed = [](std::string groups, std::string rest = "") {
        return R"({"version":2,"groups":[{"name":"a"},{"name":"b"},)" + groups +
               R"(],"entity_types":[],"relationships":[])" + rest + "}";
    };
    struct Nested {
        RefusalFn read;
        std::string body;
        std::string path;
        std::string reason;
    };
    for (const auto& [read, body, path, reason] : std::initializer_list<Nested>{
             {refusal<models::SeedExport>, seed(R"({"description":"c"})"), "groups[2]",
              "missing field `name`"},
             {refusal<models::SeedExport>, seed(R"({"name":3})"), "groups[2].name",
              "invalid type: integer `3`, expected a string"},
             {refusal<models::SeedExport>,
              seed(R"({"name":"c"})", R"(,"selection":{"entity_type_names":["a",5]})"),
              "selection.entity_type_names[1]", "invalid type: integer `5`, expected a string"},
             {refusal<models::ExportBlueprintRequest>,
              R"({"entity_type_ids":[")" + std::string(kUuid) + R"(","nope"],"name":"n"})",
              "entity_type_ids[1]",
              "UUID parsing failed: invalid UUID \"nope\": invalid length: expected 32, 36, 38 or 45 "
              "characters, "
              "found 4"},
             {refusal<RunRequest>, R"({"limits_by_provider":{"local":[{},{"direction":"sideways"}]}})",
              "limits_by_provider.local[1].direction",
              "unknown variant `sideways`, expected `asc` or `desc`"},
         }) {
        std::string message = read(body);
        EXPECT_TRUE(message.starts_with(path + ": " + reason + " at line 1 column "))
            << "body: " << body << "\nmessage: " << message;
    }
}

TEST(RecordReader, TellsSyntaxErrorsFromDataErrors) {
    struct Syntax {
        std::string body;
        std::string message;
    };
    for (const auto& [body, message] : std::initializer_list<Syntax>{
             {"", "EOF while parsing a value at line 1 column 0"},
             {"{", "EOF while parsing an object at line 1 column 1"},
             {R"({"email":"a",})", "trailing comma at line 1 column 14"},
             {R"({"email" "a"})", "expected `:` at line 1 column 10"},
             {R"({"email":tru})", "expected ident at line 1 column 13"},
             {R"({"email":"a"} x)", "trailing characters at line 1 column 15"},
             {R"({"email":"\q"})", "invalid escape at line 1 column 12"},
             {R"({"email":01})", "invalid number at line 1 column 11"},
             {"{\"email\":\"a\x01\"}",
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
             {"{\"email\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
             {R"({email:1})", "key must be a string at line 1 column 2"},
             {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
             {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
         }) {
        auto result = record::read<models::InviteMemberRequest>(body);
        ASSERT_FALSE(result) << "body: " << body;
        EXPECT_TRUE(result.error().is_syntax) << "body: " << body;
        EXPECT_EQ(result.error().message(), message) << "body: " << body;
    }
    auto data = record::read<models::InviteMemberRequest>(R"({"email":5})");
    ASSERT_FALSE(data);
    EXPECT_FALSE(data.error().is_syntax);
    EXPECT_EQ(data.error().path, "email");
    EXPECT_EQ(data.error().without_path(),
              "invalid type: integer `5`, expected a string at line 1 column 10");
}

TEST(RecordReader, DecodesEscapesInKeysAndValues) {
    auto request = record::read<models::InviteMemberRequest>(R"({"em\u0061il":"\u00e9\ud83d\ude00\n"})");
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->email, "\xc3\xa9\xf0\x9f\x98\x80\n");
}
