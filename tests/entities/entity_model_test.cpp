#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "entities/entity_type.hpp"

namespace record = orvel_backend::record;
namespace models = orvel_backend::models;
namespace entity_type = orvel_backend::models::entity_type;

namespace {

// What a reader made of a body: the record written out again, or the refusal.
using Outcome = std::expected<std::string, std::string>;
using ReadFn = Outcome (*)(std::string_view);

template <class T>
Outcome from_text(std::string_view body) {
    auto result = record::read<T>(body);
    if (!result) return std::unexpected(result.error().message());
    return record::write(*result);
}

// The way stored or received definitions are read: from a JSON value, whose
// repeated keys have already collapsed and whose keys are sorted.
Outcome definition_from_value(std::string_view body) {
    auto result = entity_type::read_field_definition(nlohmann::json::parse(body));
    if (!result) return std::unexpected(result.error().message());
    return record::write(*result);
}

Outcome list_from_value(std::string_view body) {
    auto result = entity_type::parse_field_definitions(nlohmann::json::parse(body));
    if (!result) return std::unexpected(result.error().message());
    return entity_type::field_definitions_to_text(*result);
}

struct Case {
    ReadFn read;
    std::string body;
    std::string written;  // the expected written form when the body reads
    std::string refusal;  // else a part of the expected refusal
};

void expect_cases(std::initializer_list<Case> cases) {
    for (const auto& [read, body, written, refusal] : cases) {
        Outcome outcome = read(body);
        if (refusal.empty()) {
            EXPECT_EQ(outcome ? *outcome : "refused: " + outcome.error(), written) << "body: " << body;
        } else if (outcome) {
            ADD_FAILURE() << "body: " << body << "\nread as: " << *outcome
                          << "\nexpected refusal: " << refusal;
        } else {
            EXPECT_NE(outcome.error().find(refusal), std::string::npos)
                << "body: " << body << "\nrefusal: " << outcome.error() << "\nexpected: " << refusal;
        }
    }
}

constexpr auto definition = definition_from_value;
constexpr auto list = list_from_value;
constexpr auto validation = from_text<models::FieldValidation>;
constexpr auto condition = from_text<models::FieldVisibilityCondition>;
constexpr auto window = from_text<models::ValidityWindow>;
constexpr auto create = from_text<models::CreateEntityTypeRequest>;
constexpr auto update = from_text<models::UpdateEntityTypeRequest>;

// A definition with only the mandatory attributes, as written.
const std::string kMinimal = R"({"field_type":"text","name":"a","required":true})";

}  // namespace

TEST(FieldDefinitionReading, MandatoryAttributesAndFieldTypeForms) {
    expect_cases({
        {definition, R"({"name":"a","field_type":"text","required":true})", kMinimal, ""},
        {definition, R"({"name":"","field_type":"text","required":false})",
         R"({"field_type":"text","name":"","required":false})", ""},
        {definition, R"({"name":"a","field_type":"text"})", "", "missing field `required`"},
        {definition, R"({"field_type":"text"})", "", "missing field `name`"},
        {definition, R"({"name":"a","required":true})", "", "missing field `field_type`"},
        {definition, R"({"name":"a","field_type":"text","required":null})", "",
         "required: invalid type: null, expected a boolean"},
        {definition, R"({"name":"a","field_type":"text","required":"true"})", "",
         "required: invalid type: string \"true\", expected a boolean"},
        {definition, R"({"name":"a","field_type":"text","required":1})", "",
         "required: invalid type: integer `1`, expected a boolean"},
        {definition, R"({"name":null,"field_type":"text","required":true})", "",
         "name: invalid type: null, expected a string"},
        // the kind: exact names, or an object whose single key is a name with a null value
        {definition, R"({"name":"a","field_type":"Text","required":true})", "", "unknown variant `Text`"},
        {definition, R"({"name":"a","field_type":" text","required":true})", "", "unknown variant ` text`"},
        {definition, R"({"name":"a","field_type":"multiselect","required":true})", "",
         "unknown variant `multiselect`"},
        {definition, R"({"name":"a","field_type":{"rating":null},"required":true})",
         R"({"field_type":"rating","name":"a","required":true})", ""},
        {definition, R"({"name":"a","field_type":{"rating":1},"required":true})", "",
         "field_type: invalid type: integer `1`"},
        {definition, R"({"name":"a","field_type":{"Rating":null},"required":true})", "",
         "field_type: unknown variant `Rating`"},
        {definition, R"({"name":"a","field_type":{},"required":true})", "", "expected map with a single key"},
        {definition, R"({"name":"a","field_type":{"text":null,"date":null},"required":true})", "",
         "expected map with a single key"},
        {definition, R"({"name":"a","field_type":3,"required":true})", "",
         "field_type: invalid type: integer `3`, expected string or map"},
        {definition, R"({"name":"a","field_type":null,"required":true})", "",
         "field_type: invalid type: null, expected string or map"},
        // several faults: the first in ascending key order is the one named
        {definition, R"({"required":"yes","name":5,"field_type":"bad"})", "",
         "field_type: unknown variant `bad`"},
        {definition, R"({"required":"yes","name":5,"field_type":"date"})", "",
         "name: invalid type: integer `5`"},
        {definition, "null", "", "invalid type: null, expected struct FieldDefinition"},
        {definition, R"("text")", "", "invalid type: string \"text\", expected struct FieldDefinition"},
    });
}

TEST(FieldDefinitionReading, OptionalAttributesKeepAbsentApartFromEmptyAndFalse) {
    expect_cases({
        {definition, R"({"name":"a","field_type":"text","required":true,"options":null})", kMinimal, ""},
        {definition, R"({"name":"a","field_type":"select","required":true,"options":[]})",
         R"({"field_type":"select","name":"a","options":[],"required":true})", ""},
        {definition, R"({"name":"a","field_type":"select","required":true,"options":["b","a","b"]})",
         R"({"field_type":"select","name":"a","options":["b","a","b"],"required":true})", ""},
        {definition, R"({"name":"a","field_type":"select","required":true,"options":["x",1]})", "",
         "options[1]: invalid type: integer `1`, expected a string"},
        {definition, R"({"name":"a","field_type":"select","required":true,"options":"x"})", "",
         "options: invalid type: string \"x\", expected a sequence"},
        {definition, R"({"name":"a","field_type":"uid","required":true,"auto_id":false})",
         R"({"auto_id":false,"field_type":"uid","name":"a","required":true})", ""},
        {definition, R"({"name":"a","field_type":"text","required":true,"auto_id":null})", kMinimal, ""},
        {definition, R"({"name":"a","field_type":"text","required":true,"auto_id":"false"})", "",
         "auto_id: invalid type: string \"false\", expected a boolean"},
        {definition, R"({"name":"a","field_type":"text","required":true,"instruction":""})",
         R"({"field_type":"text","instruction":"","name":"a","required":true})", ""},
        {definition, R"({"name":"a","field_type":"text","required":true,"formula":7})", "",
         "formula: invalid type: integer `7`, expected a string"},
        // keys that are no attribute (also a blueprint's ref, or a name in other case) are dropped
        {definition,
         R"({"name":"a","field_type":"text","required":true,"reference_entity_type_ref":"x","Name":"b","extra":{"n":[1]}})",
         kMinimal, ""},
        {definition,
         R"({"name":"a","field_type":"text","required":true,"validation":null,"visible_when":null})",
         kMinimal, ""},
        {definition, R"({"name":"a","field_type":"text","required":true,"validation":{"min":"1"}})", "",
         "validation.min: invalid type: string \"1\", expected f64"},
        {definition, R"({"name":"a","field_type":"text","required":true,"visible_when":{"field":"b"}})", "",
         "visible_when: missing field `operator`"},
    });
}

TEST(FieldDefinitionReading, AcceptsTheFourUuidFormsAndWritesOne) {
    const std::string written =
        R"({"field_type":"text","name":"a","reference_entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","required":false})";
    auto with_reference = [](std::string id) {
        return R"({"name":"a","field_type":"text","required":false,"reference_entity_type_id":)" + id + "}";
    };
    expect_cases({
        {definition, with_reference(R"("6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b")"), written, ""},
        {definition, with_reference(R"("6F1C1A5295A44B0E9F3E2C1D3E4F5A6B")"), written, ""},
        {definition, with_reference(R"("{6F1C1A52-95A4-4B0E-9F3E-2C1D3E4F5A6B}")"), written, ""},
        {definition, with_reference(R"("urn:uuid:6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b")"), written, ""},
        {definition, with_reference("null"), R"({"field_type":"text","name":"a","required":false})", ""},
        {definition, with_reference(R"("")"), "", "reference_entity_type_id: UUID parsing failed"},
        {definition, with_reference(R"("6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6")"), "", "UUID parsing failed"},
        {definition, with_reference(R"("6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6g")"), "", "UUID parsing failed"},
        {definition, with_reference(R"("6f1c1a5295a4-4b0e-9f3e-2c1d-3e4f5a6b")"), "", "UUID parsing failed"},
        {definition, with_reference(R"("URN:UUID:6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b")"), "",
         "UUID parsing failed"},
        {definition, with_reference("42"), "", "reference_entity_type_id: invalid type: integer `42`"},
    });
}

TEST(FieldDefinitionReading, PositionalForm) {
    std::string nineteen = R"(["a","text",true)";
    for (int index = 3; index < 19; ++index) nineteen += ",null";
    nineteen += "]";
    expect_cases({
        {definition, R"(["a","text",true])", kMinimal, ""},
        {definition, R"(["a","select",false,["x"],true])",
         R"({"allow_new_options":true,"field_type":"select","name":"a","options":["x"],"required":false})",
         ""},
        {definition, R"(["a","text",true,null,null,null,null,null,null,null,null,"why"])",
         R"({"field_type":"text","instruction":"why","name":"a","required":true})", ""},
        {definition, R"(["a","text"])", "",
         "invalid length 2, expected struct FieldDefinition with 18 elements"},
        {definition, R"([])", "", "invalid length 0"},
        {definition, nineteen, "", "invalid length 19"},
        {definition, R"(["a","text","true"])", "", "[2]: invalid type: string \"true\", expected a boolean"},
    });
}

TEST(FieldDefinitionList, ReadsArraysOnlyAndFailsWhole) {
    expect_cases({
        {list, "[]", "[]", ""},
        {list, R"([{"name":"a","field_type":"text","required":true},["a","date",false]])",
         "[" + kMinimal + R"(,{"field_type":"date","name":"a","required":false}])", ""},
        {list, "null", "", "invalid type: null, expected a sequence"},
        {list, "{}", "", "invalid type: map, expected a sequence"},
        {list, R"("[]")", "", "invalid type: string \"[]\", expected a sequence"},
        {list, R"([{"name":"a","field_type":"text","required":true},{"name":"b","field_type":"text"}])", "",
         "[1]: missing field `required`"},
        {list, R"([{"name":"a","field_type":"TEXT","required":true}])", "",
         "[0].field_type: unknown variant"},
        // a repeated key inside a stored value has collapsed to its last value already
        {list, R"([{"name":"a","name":"b","field_type":"text","required":true}])",
         R"([{"field_type":"text","name":"b","required":true}])", ""},
    });
}

TEST(FieldDefinitionReading, FromTextRefusesARepeatedKey) {
    auto result = record::read<models::FieldDefinition>(
        R"({"name":"a","field_type":"text","name":"b","required":true})");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("duplicate field `name`"), std::string::npos);
}

TEST(FieldType, NamesInDeclarationOrderAndBothReadForms) {
    std::string expected_list;
    for (auto kind : models::all_field_types()) {
        std::string name(models::to_string(kind));
        EXPECT_EQ(models::field_type_from_name(name), kind);
        EXPECT_EQ(record::write(kind), "\"" + name + "\"");
        EXPECT_EQ(record::read<models::FieldType>("\"" + name + "\""), kind);
        EXPECT_EQ(record::read<models::FieldType>("{\"" + name + "\":null}"), kind);
        expected_list += (expected_list.empty() ? "`" : ", `") + name + "`";
    }
    EXPECT_EQ(models::to_string(models::FieldType::Text), "text");
    EXPECT_EQ(models::to_string(models::FieldType::MultiSelect), "multi_select");
    EXPECT_EQ(models::to_string(models::FieldType::FileReference), "file_reference");
    EXPECT_EQ(models::field_type_from_name("Text"), std::nullopt);

    auto refused = record::read<models::FieldType>(R"("Text")");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, "unknown variant `Text`, expected one of " + expected_list);
}

TEST(FieldValidationReading, NumberKindsAndRanges) {
    expect_cases({
        {validation, "{}", "{}", ""},
        {validation, R"({"min":null,"pattern":null,"start_at":null})", "{}", ""},
        {validation, R"({"min":5})", R"({"min":5.0})", ""},
        {validation, R"({"min":-2.5,"step":1e-3})", R"({"min":-2.5,"step":0.001})", ""},
        {validation, R"({"min":"5"})", "", "min: invalid type: string \"5\", expected f64"},
        {validation, R"({"rating_max":10})", R"({"rating_max":10})", ""},
        {validation, R"({"rating_max":10.0})", "",
         "rating_max: invalid type: floating point `10.0`, expected u32"},
        {validation, R"({"rating_max":"10"})", "", "rating_max: invalid type: string \"10\", expected u32"},
        {validation, R"({"rating_max":-1})", "", "rating_max: invalid value: integer `-1`, expected u32"},
        {validation, R"({"pad_width":4294967295})", R"({"pad_width":4294967295})", ""},
        {validation, R"({"precision":4294967296})", "",
         "precision: invalid value: integer `4294967296`, expected u32"},
        {validation, R"({"min_length":-1})", "", "min_length: invalid value: integer `-1`, expected u64"},
        {validation, R"({"max_length":18446744073709551615})", R"({"max_length":18446744073709551615})", ""},
        {validation, R"({"start_at":-1})", R"({"start_at":-1})", ""},
        {validation, R"({"start_at":-9223372036854775808})", R"({"start_at":-9223372036854775808})", ""},
        {validation, R"({"start_at":9223372036854775808})", "",
         "start_at: invalid value: integer `9223372036854775808`, expected i64"},
        {validation, R"({"start_at":1.5})", "", "start_at: invalid type: floating point `1.5`, expected i64"},
        {validation, R"({"currency_code":""})", R"({"currency_code":""})", ""},
        {validation, R"({"pattern":5})", "", "pattern: invalid type: integer `5`, expected a string"},
        // no cross-checks; near-miss keys are skipped; a repeated key is refused
        {validation, R"({"min":10,"max":1,"min_length":9,"max_length":2})",
         R"({"max":1.0,"max_length":2,"min":10.0,"min_length":9})", ""},
        {validation, R"({"Max":1,"maximum":2})", "{}", ""},
        // of several faults the first in ascending key order is named, whatever the text order
        {validation, R"({"start_at":"x","max":"y"})", "", "max: invalid type"},
        {validation, R"({"min":1,"min":2})", "", "duplicate field `min`"},
        // positional form: 0 to 17 elements
        {validation, "[]", "{}", ""},
        {validation, "[1,2,3]", R"({"decimal_places":3,"max":2.0,"min":1.0})", ""},
        {validation,
         "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]", "",
         "invalid length 18, expected struct FieldValidation with 17 elements"},
        {validation, "true", "", "invalid type: boolean `true`, expected struct FieldValidation"},
    });
}

TEST(VisibilityAndWindowReading, MandatoryPartsValuesAndLengths) {
    expect_cases({
        {condition, R"({"field":"a","operator":"is_set","value":null})",
         R"({"field":"a","operator":"is_set"})", ""},
        {condition, R"({"value":{"b":1,"a":[1,2.5,null]},"operator":"equals","field":"x"})",
         R"({"field":"x","operator":"equals","value":{"a":[1,2.5,null],"b":1}})", ""},
        {condition, R"({"field":"","operator":"between","value":false})",
         R"({"field":"","operator":"between","value":false})", ""},
        {condition, R"({"field":"a"})", "", "missing field `operator`"},
        {condition, R"({})", "", "missing field `field`"},
        {condition, R"({"field":"a","operator":null})", "",
         "operator: invalid type: null, expected a string"},
        {condition, R"(["a","is_empty"])", R"({"field":"a","operator":"is_empty"})", ""},
        {condition, R"(["a","equals",3])", R"({"field":"a","operator":"equals","value":3})", ""},
        {condition, R"(["a"])", "",
         "invalid length 1, expected struct FieldVisibilityCondition with 3 elements"},
        {condition, R"(["a","b",1,2])", "", "invalid length 4"},
        {window, R"({"to_field":"end","from_field":"start"})", R"({"from_field":"start","to_field":"end"})",
         ""},
        {window, R"({"from_field":"a"})", "", "missing field `to_field`"},
        {window, R"({})", "", "missing field `from_field`"},
        {window, R"({"from_field":"a","to_field":"b","to_field":"c"})", "", "duplicate field `to_field`"},
        {window, R"(["a","b"])", R"({"from_field":"a","to_field":"b"})", ""},
        {window, R"(["a","b","c"])", "", "invalid length 3, expected struct ValidityWindow with 2 elements"},
        {window, R"(["a"])", "", "invalid length 1, expected struct ValidityWindow with 2 elements"},
        {window, R"("a")", "", "invalid type: string \"a\", expected struct ValidityWindow"},
    });
}

TEST(EntityTypeRequestReading, CreateBody) {
    expect_cases({
        {create, R"({"name":"Books","field_definitions":[]})",
         R"({"name":"Books","description":null,"field_definitions":[]})", ""},
        {create, R"({"name":"Books","description":null,"field_definitions":[]})",
         R"({"name":"Books","description":null,"field_definitions":[]})", ""},
        {create, R"({"name":"","description":"","field_definitions":null})",
         R"({"name":"","description":"","field_definitions":null})", ""},
        // the definitions are held unread, whatever they are
        {create, R"({"name":"a","field_definitions":{"z":1,"a":[2]}})",
         R"({"name":"a","description":null,"field_definitions":{"a":[2],"z":1}})", ""},
        {create, R"({"name":"a","field_definitions":"x"})",
         R"({"name":"a","description":null,"field_definitions":"x"})", ""},
        {create, R"({"name":"a"})", "", "missing field `field_definitions`"},
        {create, R"({"description":"d"})", "", "missing field `name`"},
        {create, R"({"name":1,"field_definitions":[]})", "",
         "name: invalid type: integer `1`, expected a string"},
        {create, R"({"name":"a","description":3,"field_definitions":[]})", "", "description: invalid type"},
        {create, R"({"name":"a","name":"b","field_definitions":[]})", "", "duplicate field `name`"},
        {create, R"(["a",null,[]])", R"({"name":"a","description":null,"field_definitions":[]})", ""},
        {create, R"(["a",[]])", "",
         "invalid length 2, expected struct CreateEntityTypeRequest with 3 elements"},
        {create, R"(["a",null,[],1])", "", "invalid length 4"},
        {create, R"("a")", "", "invalid type: string \"a\", expected struct CreateEntityTypeRequest"},
    });
}

TEST(EntityTypeRequestReading, UpdateBodyKeepsNotGivenNullAndValueApart) {
    std::string ten_nulls = "[null,null,null,null,null,null,null,null,null,null]";
    std::string eleven_nulls = "[null,null,null,null,null,null,null,null,null,null,null]";
    std::string all_cleared =
        R"({"group_id":null,"mcp_prompt_entity_template":null,"mcp_prompt_row_template":null,)"
        R"("mcp_response_fields":null,"default_view_mode":null,"match_key_fields":null,)"
        R"("primary_geo_field":null,"validity_window":null})";
    expect_cases({
        {update, "{}", "{}", ""},
        {update, R"({"name":null,"description":null,"field_definitions":null})", "{}", ""},
        {update, R"({"description":""})", R"({"description":""})", ""},
        {update, R"({"field_definitions":{"not":"a list"}})", R"({"field_definitions":{"not":"a list"}})",
         ""},
        {update, R"({"group_id":null})", R"({"group_id":null})", ""},
        {update, R"({"group_id":"{6F1C1A52-95A4-4B0E-9F3E-2C1D3E4F5A6B}"})",
         R"({"group_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b"})", ""},
        {update, R"({"group_id":"not a uuid"})", "", "group_id: UUID parsing failed"},
        {update, R"({"group_id":5})", "", "group_id: invalid type: integer `5`"},
        {update, R"({"mcp_prompt_entity_template":null})", R"({"mcp_prompt_entity_template":null})", ""},
        {update, R"({"default_view_mode":"sideways"})", R"({"default_view_mode":"sideways"})", ""},
        {update, R"({"mcp_response_fields":[]})", R"({"mcp_response_fields":[]})", ""},
        {update, R"({"match_key_fields":["a","a"]})", R"({"match_key_fields":["a","a"]})", ""},
        {update, R"({"mcp_response_fields":"title"})", "",
         "mcp_response_fields: invalid type: string \"title\", expected a sequence"},
        {update, R"({"match_key_fields":["a",null]})", "", "match_key_fields[1]: invalid type: null"},
        {update, R"({"validity_window":null})", R"({"validity_window":null})", ""},
        {update, R"({"validity_window":["a","b"]})",
         R"({"validity_window":{"from_field":"a","to_field":"b"}})", ""},
        {update, R"({"validity_window":{"from_field":"a"}})", "",
         "validity_window: missing field `to_field`"},
        {update, R"({"entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b","name":"n"})", R"({"name":"n"})",
         ""},
        {update, R"({"name":"a","name":"b"})", "", "duplicate field `name`"},
        {update, R"({"group_id":null,"group_id":null})", "", "duplicate field `group_id`"},
        // positional: exactly eleven
        {update, ten_nulls, "",
         "invalid length 10, expected struct UpdateEntityTypeRequest with 11 elements"},
        {update, eleven_nulls, all_cleared, ""},
        {update, R"(["n",null,null,"6f1c1a526f1c1a526f1c1a526f1c1a52",null,null,null,null,null,null,null])",
         R"({"name":"n","group_id":"6f1c1a52-6f1c-1a52-6f1c-1a526f1c1a52","mcp_prompt_entity_template":null,)"
         R"("mcp_prompt_row_template":null,"mcp_response_fields":null,"default_view_mode":null,)"
         R"("match_key_fields":null,"primary_geo_field":null,"validity_window":null})",
         ""},
        {update, "[null,null,null,null,null,null,null,null,null,null,null,null]", "", "invalid length 12"},
        {update, "7", "", "invalid type: integer `7`, expected struct UpdateEntityTypeRequest"},
    });
}

TEST(FieldDefinitionWriting, AllAttributesInSortedKeyOrderAndBackUnchanged) {
    // Keys given in declared order; the written object lists them sorted.
    const std::string body =
        R"({"name":"Price","field_type":"currency","required":true,"options":["a"],"allow_new_options":false,)"
        R"("auto_id":false,"reference_entity_type_id":"6F1C1A52-95A4-4B0E-9F3E-2C1D3E4F5A6B",)"
        R"("reference_cardinality":"one_to_many","reference_target_field":"t","reference_display_field":"d",)"
        R"("reference_parent_side":"source","instruction":"i",)"
        R"("validation":{"min":0,"max":100,"scale":4,"currency_code":"EUR","pattern":""},)"
        R"("default_column":false,"visible_when":{"operator":"equals","field":"kind","value":[1,{"b":2,"a":1}]},)"
        R"("display_format":"0.00","custom_type_id":"urn:uuid:00000000-0000-0000-0000-00000000000a","formula":"=a*2"})";
    const std::string written =
        R"({"allow_new_options":false,"auto_id":false,"custom_type_id":"00000000-0000-0000-0000-00000000000a",)"
        R"("default_column":false,"display_format":"0.00","field_type":"currency","formula":"=a*2",)"
        R"("instruction":"i","name":"Price","options":["a"],"reference_cardinality":"one_to_many",)"
        R"("reference_display_field":"d","reference_entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b",)"
        R"("reference_parent_side":"source","reference_target_field":"t","required":true,)"
        R"("validation":{"currency_code":"EUR","max":100.0,"min":0.0,"pattern":"","scale":4},)"
        R"("visible_when":{"field":"kind","operator":"equals","value":[1,{"a":1,"b":2}]}})";
    auto read = record::read<models::FieldDefinition>(body);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(record::write(*read), written);

    // Written text, its JSON value and the stored list all read back to the same definition.
    EXPECT_EQ(record::read<models::FieldDefinition>(written), *read);
    EXPECT_EQ(entity_type::to_json_value(*read).dump(), written);
    auto stored = entity_type::field_definitions_to_json({*read, *read});
    auto reread = entity_type::parse_field_definitions(stored);
    ASSERT_TRUE(reread) << reread.error().message();
    EXPECT_EQ(*reread, (entity_type::FieldDefinitions{*read, *read}));
}

TEST(FieldDefinitionList, AStoredListThatDoesNotReadCountsAsNoFields) {
    for (const char* stored : {"null", "{}", R"("text")", R"([{"name":"a","field_type":"text","required":true},{}])"})
        EXPECT_TRUE(entity_type::parse_field_definitions_or_empty(nlohmann::json::parse(stored)).empty()) << stored;
    EXPECT_EQ(entity_type::parse_field_definitions_or_empty(
                  nlohmann::json::parse(R"([{"name":"a","field_type":"text","required":true}])"))
                  .size(),
              1u);
}

TEST(FieldDefinitionLookup, FindsByExactNameAndTellsReferences) {
    auto list = entity_type::parse_field_definitions(nlohmann::json::parse(
        R"([{"name":"Title","field_type":"text","required":true},
            {"name":"owner","field_type":"text","required":false,
             "reference_entity_type_id":"6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b"},
            {"name":"uid","field_type":"uid","required":false,"default_column":true},
            {"name":"Title","field_type":"date","required":false}])"));
    ASSERT_TRUE(list);
    const auto& definitions = *list;
    ASSERT_NE(entity_type::find_field_by_name(definitions, "Title"), nullptr);
    EXPECT_EQ(entity_type::find_field_by_name(definitions, "Title")->field_type, models::FieldType::Text);
    EXPECT_EQ(entity_type::find_field_by_name(definitions, "title"), nullptr);
    EXPECT_TRUE(entity_type::is_reference_field(*entity_type::find_field_by_name(definitions, "owner")));
    EXPECT_FALSE(entity_type::is_reference_field(definitions[0]));
    EXPECT_TRUE(entity_type::is_default_column(definitions[2]));
    EXPECT_FALSE(entity_type::is_default_column(definitions[0]));
}
