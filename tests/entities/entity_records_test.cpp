#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "entities/blueprint_entity_type.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;
using orvel_backend::Uuid;

namespace {

using namespace std::chrono;

const Uuid kTypeId = *Uuid::parse("6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b");
const Uuid kUserId = *Uuid::parse("00000000-0000-4000-8000-000000000001");
const Uuid kRowId = *Uuid::parse("ABCDEF00-0000-4000-8000-000000000002");

// 2026-03-01T12:00:00Z plus the given fraction.
models::UtcTime noon_plus(microseconds fraction) {
    return sys_days{year{2026} / March / 1} + hours{12} + fraction;
}

}  // namespace

TEST(EntityTypeWriting, AllSeventeenKeysInOrderWithNulls) {
    models::EntityType type;
    type.entity_type_id = kTypeId;
    type.user_id = kUserId;
    type.name = "Books";
    type.field_definitions = nlohmann::json::parse(R"([{"required":true,"name":"t","field_type":"text"}])");
    type.created_at = noon_plus(microseconds{0});
    type.updated_at = noon_plus(microseconds{120000});
    EXPECT_EQ(
        record::write(type),
        R"({"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b",)"
        R"("user_id":"00000000-0000-4000-8000-000000000001","name":"Books","description":null,)"
        R"("field_definitions":[{"field_type":"text","name":"t","required":true}],"group_id":null,)"
        R"("mcp_prompt_entity_template":null,"mcp_prompt_row_template":null,"mcp_response_fields":null,)"
        R"("default_view_mode":null,"table_name":null,"match_key_fields":null,"primary_geo_field":null,)"
        R"("validity_window":null,"created_at":"2026-03-01T12:00:00Z",)"
        R"("updated_at":"2026-03-01T12:00:00.120Z","row_count":0})");

    type.description = "";
    type.group_id = kRowId;
    type.mcp_response_fields = std::vector<std::string>{};
    type.match_key_fields = std::vector<std::string>{"isbn", "edition"};
    type.table_name = "et_6f1c1a52";
    type.validity_window = nlohmann::json::parse(R"({"to_field":"b","from_field":"a"})");
    type.updated_at = noon_plus(microseconds{123456});
    type.row_count = 42;
    auto written = nlohmann::json::parse(record::write(type));
    EXPECT_EQ(written["description"], "");
    EXPECT_EQ(written["group_id"], "abcdef00-0000-4000-8000-000000000002");
    EXPECT_EQ(written["mcp_response_fields"], nlohmann::json::array());
    EXPECT_EQ(written["match_key_fields"], nlohmann::json::parse(R"(["isbn","edition"])"));
    EXPECT_EQ(written["table_name"], "et_6f1c1a52");
    EXPECT_EQ(written["validity_window"].dump(), R"({"from_field":"a","to_field":"b"})");
    EXPECT_EQ(written["updated_at"], "2026-03-01T12:00:00.123456Z");
    EXPECT_EQ(written["row_count"], 42);

    auto reread = record::read<models::EntityType>(record::write(type));
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(record::write(*reread), record::write(type));
}

TEST(EntityRowWriting, KeyOrderDocumentAndSortedData) {
    models::EntityRow row;
    row.row_id = kRowId;
    row.entity_type_id = kTypeId;
    row.user_id = kUserId;
    row.data = nlohmann::json::parse(R"({"zeta":1,"Alpha":{"y":[1.0,2],"x":null},"alpha":"a"})");
    row.created_at = noon_plus(microseconds{0});
    row.updated_at = noon_plus(microseconds{1000});
    row.field_metadata = nlohmann::json::parse(R"({"zeta":{"source":"agent","confidence":0.5}})");
    const std::string without_document =
        R"({"row_id":"abcdef00-0000-4000-8000-000000000002","entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b",)"
        R"("user_id":"00000000-0000-4000-8000-000000000001",)"
        R"("data":{"Alpha":{"x":null,"y":[1.0,2]},"alpha":"a","zeta":1},"source":"user",)"
        R"("created_at":"2026-03-01T12:00:00Z","updated_at":"2026-03-01T12:00:00.001Z",)"
        R"("field_metadata":{"zeta":{"confidence":0.5,"source":"agent"}}})";
    EXPECT_EQ(record::write(row), without_document);

    row.document = "";
    std::string with_empty_document = without_document;
    with_empty_document.insert(with_empty_document.size() - 1, R"(,"document":"")");
    EXPECT_EQ(record::write(row), with_empty_document);

    auto reread = record::read<models::EntityRow>(with_empty_document);
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(record::write(*reread), with_empty_document);
    auto without = record::read<models::EntityRow>(without_document);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->document.has_value());
}

TEST(EntityRowRequestReading, DataHeldUnreadDocumentOptional) {
    auto create = record::read<models::CreateEntityRowRequest>(R"({"data":null})");
    ASSERT_TRUE(create);
    EXPECT_TRUE(create->data.is_null());
    EXPECT_FALSE(create->document);
    EXPECT_FALSE(record::read<models::CreateEntityRowRequest>(R"({"document":"d"})"));
    auto positional = record::read<models::CreateEntityRowRequest>(R"([{"a":1}])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->data, nlohmann::json::parse(R"({"a":1})"));

    auto update =
        record::read<models::UpdateEntityRowRequest>(R"({"data":null,"expected_updated_at":"yesterday"})");
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->data);
    EXPECT_EQ(update->expected_updated_at, "yesterday");
    EXPECT_FALSE(record::read<models::UpdateEntityRowRequest>(R"({"document":1})"));
}

TEST(EntityRowRequestReading, ExpectedVersionReadsTheFormsRowsAreAnsweredInAndNothingElse) {
    auto expected = [](std::optional<std::string> text) {
        models::UpdateEntityRowRequest request;
        request.expected_updated_at = std::move(text);
        return models::expected_updated_at(request);
    };
    auto absent = expected(std::nullopt);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    struct Accepted {
        const char* text;
        models::UtcTime instant;
    };
    for (const auto& [text, instant] : std::initializer_list<Accepted>{
             {"2026-03-01T12:00:00Z", noon_plus(0us)},
             {"2026-03-01T12:00:00.123Z", noon_plus(123ms)},
             {"2026-03-01T12:00:00.000007Z", noon_plus(7us)},
             {"2026-03-01T12:00:00.123456+00:00", noon_plus(123456us)},
             {"2026-03-01 14:00:00+02:00", noon_plus(0us)},
             {"2026-03-01t12:00:00z", noon_plus(0us)},
         }) {
        auto read = expected(text);
        ASSERT_TRUE(read) << text << ": " << read.error().message();
        EXPECT_EQ(*read, instant) << text;
    }
    for (const char* text : {"yesterday", "", "2026-03-01", "2026-03-01T12:00:00", "2026-03-01T12:00Z",
                             "2026-02-30T12:00:00Z", "1772366400"}) {
        auto read = expected(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind(), orvel_backend::error::ErrorKind::BadRequest) << text;
        EXPECT_EQ(read.error().message(),
                  "expected_updated_at \"" + std::string(text) +
                      "\" is not an RFC 3339 date and time such as 2024-06-30T10:00:00.123Z");
    }
}

TEST(BlueprintEntityTypeJson, LeavesUnsetAttributesOut) {
    models::BlueprintFieldDefinition minimal;
    minimal.name = "title";
    EXPECT_EQ(models::to_json_value(minimal).dump(),
              R"({"field_type":"text","name":"title","required":false})");

    models::BlueprintFieldDefinition reference = minimal;
    reference.name = "author";
    reference.allow_new_options = false;
    reference.reference_entity_type_ref = "authors";
    reference.validation.emplace().max_length = 80;
    EXPECT_EQ(models::to_json_value(reference).dump(),
              R"({"allow_new_options":false,"field_type":"text","name":"author",)"
              R"("reference_entity_type_ref":"authors","required":false,"validation":{"max_length":80}})");

    models::BlueprintEntityType type;
    type.ref = "books";
    type.name = "Books";
    type.field_definitions = {minimal};
    auto value = models::to_json_value(type);
    EXPECT_EQ(value.size(), 3U);
    EXPECT_FALSE(value.contains("description"));
    EXPECT_EQ(value["field_definitions"][0], models::to_json_value(minimal));

    type.description = "";
    EXPECT_EQ(models::to_json_value(type)["description"], "");
    auto reread = record::read<models::BlueprintEntityType>(models::to_json_value(type).dump());
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(*reread, type);
}
