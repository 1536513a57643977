#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/record.hpp"
#include "files/integration_requests.hpp"
#include "app/org_admin_requests.hpp"
#include "entities/seed_records.hpp"
#include "entities/shared_models.hpp"
#include "entities/shared_requests.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;

namespace {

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
        {refusal<models::SendMessageRequest>, R"({"message":"a","message":"b"})",
         "duplicate field `message` at line 1 column 24"},
        {refusal<models::SetScopeModeRequest>, R"({"entity_type_ids":[]})",
         "missing field `entity_type_id` at line 1 column 22"},
        {refusal<models::SeedGroup>, R"({"Name":"x"})", "missing field `name` at line 1 column 12"},
        // null for a required key and for a key with a default
        {refusal<models::ExtendScopeRequest>, R"({"entity_type_ids":null})",
         "entity_type_ids: invalid type: null, expected a sequence at line 1 column 23"},
        {refusal<models::CreateConversationRequest>, R"({"input_files":null})",
         "input_files: invalid type: null, expected a sequence at line 1 column 19"},
        {refusal<models::SearchRequest>, R"({"q":"","scope":null})",
         "scope: invalid type: null, expected a sequence at line 1 column 20"},
        {refusal<models::SeedExport>,
         R"({"version":2,"groups":[],"entity_types":[],"relationships":[],"custom_field_types":null})",
         "custom_field_types: invalid type: null, expected a sequence at line 1 column 87"},
        // wrong JSON types, positions on later lines
        {refusal<models::InviteMemberRequest>, "{\n  \"email\": 5\n}",
         "email: invalid type: integer `5`, expected a string at line 2 column 12"},
        {refusal<models::ExtendScopeRequest>, R"({"entity_type_ids":[],"mode":true})",
         "mode: invalid type: boolean `true`, expected enum ScopeAccessMode at line 1 column 33"},
        {refusal<models::SetActiveLocalProviderRequest>, R"("x")",
         "invalid type: string \"x\", expected struct SetActiveLocalProviderRequest at line 1 column 3"},
        // unknown variants list the accepted values in declaration order
        {refusal<models::ExtendScopeRequest>, R"({"entity_type_ids":[],"mode":"READ"})",
         "mode: unknown variant `READ`, expected one of `read`, `write`, `read_write` at line 1 column 35"},
        {refusal<models::Predicate>, R"({"field":"a","op":"like"})",
         "op: unknown variant `like`, expected one of `eq`, `neq`, `gt`, `lt`, `gte`, `lte`, `is_null`, "
         "`is_not_null`, `contains` at line 1 column 24"},
        {refusal<models::SortKey>, R"({"field":"a","direction":"up"})",
         "direction: unknown variant `up`, expected `asc` or `desc` at line 1 column 29"},
        // integer kinds and ranges
        {refusal<models::TagTriggeredInput>, R"({"file_path":"a","line_number":-1,"line_text":"","tag":"t"})",
         "line_number: invalid value: integer `-1`, expected u32 at line 1 column 33"},
        {refusal<models::TagTriggeredInput>,
         R"({"file_path":"a","line_number":4294967296,"line_text":"","tag":"t"})",
         "line_number: invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
        {refusal<models::LoopLimitProfileUpdate>,
         R"({"model_kind":"local","conversation_class":"manual","stuck_cap":2.5})",
         "stuck_cap: invalid type: floating point `2.5`, expected i32 at line 1 column 67"},
        {refusal<models::LoopLimitProfileUpdate>,
         R"({"model_kind":"local","conversation_class":"manual","stuck_cap":3000000000})",
         "stuck_cap: invalid value: integer `3000000000`, expected i32 at line 1 column 74"},
        {refusal<models::InputEvent>, R"({"kind":"click","modifiers":1.5})",
         "modifiers: invalid type: floating point `1.5`, expected i64 at line 1 column 31"},
        {refusal<models::RunUnifiedWorkflowRequest>, R"({"max_total_tokens":1e3})",
         "max_total_tokens: invalid type: floating point `1000.0`, expected u64 at line 1 column 23"},
        // the array form
        {refusal<models::SetActiveLocalProviderRequest>, R"([])",
         "invalid length 0, expected struct SetActiveLocalProviderRequest with 1 element at line 1 column 2"},
        {refusal<models::SeedGroup>, R"(["n"])",
         "invalid length 1, expected struct SeedGroup with 3 elements at line 1 column 5"},
        {refusal<models::SeedExport>, R"([2,[],[]])",
         "invalid length 3, expected struct SeedExport with 6 elements at line 1 column 9"},
        {refusal<models::SeedGroup>, R"(["n",null,5])",
         "[2]: invalid type: integer `5`, expected a string at line 1 column 11"},
        // tagged objects
        {refusal<models::RunUnifiedWorkflowRequest>, R"({"concurrency":{"kind":"parallel_bounded"}})",
         "concurrency: missing field `max` at line 1 column 42"},
        {refusal<models::RunUnifiedWorkflowRequest>, R"({"concurrency":{"max":2}})",
         "concurrency: missing field `kind` at line 1 column 24"},
        {refusal<models::RunUnifiedWorkflowRequest>, R"({"input":{"kind":"files"}})",
         "input.kind: unknown variant `files`, expected one of `rows`, `row_query`, `folder` at line 1 "
         "column 24"},
    });
}

TEST(RecordReader, AcceptsWhatTheRulesAllow) {
    expect_cases({
        {refusal<models::CreateConversationRequest>, "{}", ""},
        {refusal<models::RunUnifiedWorkflowRequest>, " {} \n", ""},
        {refusal<models::UpdateOrgRequest>, R"({"name":null})", ""},
        {refusal<models::CreateConversationRequest>, R"({"input_row_ids":null})", ""},
        {refusal<models::RagSearchRequest>, R"({"query":"q","scope":null})", ""},
        {refusal<models::MappingEntry>, R"({"source":"A","target":null})", ""},
        {refusal<models::SchemaChange>,
         std::string(R"({"entity_type_id":")") + std::string(kUuid) +
             R"(","change_type":"delete","data":null})",
         ""},
        {refusal<models::TagTriggeredInput>,
         R"({"file_path":"a","line_number":4294967295,"line_text":"","tag":"t"})", ""},
        {refusal<models::SeedExport>, R"({"version":0,"groups":[],"entity_types":[],"relationships":[]})",
         ""},
        {refusal<models::SeedExport>,
         R"({"version":3,"groups":[],"entity_types":[],"relationships":[],"selection":null})", ""},
        {refusal<models::SeedExport>, R"([2,[],[],[]])", ""},
        {refusal<models::SeedExport>, R"([2,[],[],[],[]])", ""},
        {refusal<models::SetActiveLocalProviderRequest>, R"([null])", ""},
        {refusal<models::CreateProtocolRequest>, R"({"name":"p","steps":[]})", ""},
        {refusal<models::ModelOverride>, R"({"provider":"p","model":""})", ""},
        // unknown keys of any type and any number of times
        {refusal<models::SendMessageRequest>,
         R"({"extra":[[{"a":1}],{"b":[]}],"message":"hi","extra":null,"model":"m","Message":5})", ""},
    });
}

TEST(RecordReader, RefusesWhatTheRulesForbid) {
    // Bodies whose exact message is covered above, or whose only point is refusal.
    for (const auto& [read, body, message] : std::initializer_list<Case>{
             {refusal<models::SeedExport>,
              R"({"version":-1,"groups":[],"entity_types":[],"relationships":[]})", ""},
             {refusal<models::SeedExport>,
              R"({"version":4294967296,"groups":[],"entity_types":[],"relationships":[]})", ""},
             {refusal<models::SeedExport>,
              R"({"version":2.5,"groups":[],"entity_types":[],"relationships":[]})", ""},
             {refusal<models::SeedExport>, R"({})", ""},
             {refusal<models::SeedExport>, R"([2,[],[],[],[],null,null])", ""},
             {refusal<models::SetActiveLocalProviderRequest>, R"([null,null])", ""},
             {refusal<models::SetActiveLocalProviderRequest>, R"({"id":5})", ""},
             {refusal<models::SetActiveLocalProviderRequest>, R"({"id":"not-a-uuid"})", ""},
             {refusal<models::CreateProtocolRequest>, R"({"name":"p"})", ""},
             {refusal<models::ProviderImport>, R"({"models":[{"name":"x"}]})", ""},
             {refusal<models::CostImport>, R"({"input":1})", ""},
             {refusal<models::SchemaChange>,
              R"({"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","change_type":"x"})", ""},
             {refusal<models::SearchRequest>, R"({"q":"x","scope":["ENTITIES"]})", ""},
             {refusal<models::InviteMemberRequest>, R"({"email":"a@b","role":null})", ""},
             {refusal<models::InviteMemberRequest>, R"(42)", ""},
         }) {
        EXPECT_NE(read(body), message) << "body: " << body;
    }
}

TEST(RecordReader, NestedFailuresNameTheirLocation) {
    std::string step = R"({"step_name":"a","sort_order":1,"prompts":[]})";
    auto protocol = [&](std::string third) {
        return R"({"name":"p","steps":[)" + step + "," + step + "," + third + "]}";
    };
    struct Nested {
        RefusalFn read;
        std::string body;
        std::string path;
        std::string reason;
    };
    for (
        const auto& [read, body, path, reason] : std::initializer_list<Nested>{
            {refusal<models::CreateProtocolRequest>, protocol(R"({"step_name":"c","prompts":[]})"),
             "steps[2]", "missing field `sort_order`"},
            {refusal<models::CreateProtocolRequest>,
             protocol(R"({"step_name":"c","sort_order":"3","prompts":[]})"), "steps[2].sort_order",
             "invalid type: string \"3\", expected i32"},
            {refusal<models::CreateProtocolRequest>,
             protocol(R"({"step_name":"c","sort_order":3,"prompts":[{"prompt_text":"x"},{}]})"),
             "steps[2].prompts[1]", "missing field `prompt_text`"},
            {refusal<models::SyncPushRequest>,
             R"({"changes":[{"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","row_id":"nope","change_type":"create"}]})",
             "changes[0].row_id",
             "UUID parsing failed: invalid UUID \"nope\": invalid length: expected 32, 36, 38 or 45 characters, found 4"},
            {refusal<models::BulkImportModelsRequest>, R"({"providers":{"local":{"models":[{"name":"x"}]}}})",
             "providers.local.models[0]", "missing field `id`"},
            {refusal<models::PreviewScheduleQueryRequest>,
             R"({"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","query":{"sort":[{"field":"a","direction":"sideways"}],"limit":1}})",
             "query.sort[0].direction", "unknown variant `sideways`, expected `asc` or `desc`"},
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
