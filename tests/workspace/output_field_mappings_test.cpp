#include <gtest/gtest.h>

#include "core/record.hpp"
#include "workspace/output_field_mappings.hpp"

namespace {

using nlohmann::json;
using orvel_backend::models::OutputFieldMapping;
using orvel_backend::services::unified_workflow_run_service::apply_output_field_mappings;

std::vector<OutputFieldMapping> mappings_of(std::string_view text) {
    std::vector<OutputFieldMapping> mappings;
    for (const auto& element : json::parse(text)) {
        auto read = orvel_backend::record::read<OutputFieldMapping>(element.dump());
        EXPECT_TRUE(read) << read.error().message();
        if (read) mappings.push_back(*read);
    }
    return mappings;
}

TEST(OutputFieldMappings, WriteFixedCopiedAndDatedValuesInListOrder) {
    const std::map<std::string, json> aliases = {
        {"invoice", {{"total", 42}, {"meta.total", "dotted"}, {"meta", {{"total", "nested"}}}}},
        {"note", "not an object"},
    };
    // 2026-03-01T23:59:59Z: the date is taken in UTC.
    auto today = std::chrono::system_clock::time_point(std::chrono::seconds(1772409599));
    struct Case {
        const char* name;
        const char* mappings;
        json values;
        json expected;
    };
    std::vector<Case> cases = {
        {"static writes a copy, null writes nothing",
         R"([{"field_name":"status","mapping_type":"static","value":"new"},
             {"field_name":"answer","mapping_type":"static","value":null}])",
         {{"answer", "model"}}, {{"answer", "model"}, {"status", "new"}}},
        {"copy_field splits at the first dot only",
         R"([{"field_name":"a","mapping_type":"copy_field","source":"invoice.total"},
             {"field_name":"b","mapping_type":"copy_field","source":"invoice.meta.total"}])",
         json::object(), {{"a", 42}, {"b", "dotted"}}},
        {"copy_field with no dot, an unknown alias or field, or a non-object row writes nothing",
         R"([{"field_name":"a","mapping_type":"copy_field","source":"total"},
             {"field_name":"b","mapping_type":"copy_field","source":"order.total"},
             {"field_name":"c","mapping_type":"copy_field","source":"invoice.missing"},
             {"field_name":"d","mapping_type":"copy_field","source":"note.x"},
             {"field_name":"e","mapping_type":"copy_field"}])",
         {{"a", 1}}, {{"a", 1}}},
        {"current_date is today in UTC", R"([{"field_name":"on","mapping_type":"current_date","value":"ignored"}])",
         json::object(), {{"on", "2026-03-01"}}},
        {"a later mapping of the same field wins",
         R"([{"field_name":"x","mapping_type":"static","value":1},{"field_name":"x","mapping_type":"static","value":2}])",
         {{"x", 0}}, {{"x", 2}}},
        {"values that are not an object go on unchanged", R"([{"field_name":"x","mapping_type":"static","value":1}])",
         json::array({1}), json::array({1})},
    };
    for (const auto& test : cases)
        EXPECT_EQ(apply_output_field_mappings(mappings_of(test.mappings), aliases, test.values, today), test.expected)
            << test.name;
}

TEST(OutputFieldMappings, AnUnknownMappingTypeIsRefusedByTheReader) {
    auto read = orvel_backend::record::read<OutputFieldMapping>(R"({"field_name":"x","mapping_type":"constant"})");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("unknown variant"), std::string::npos) << read.error().message();
}

}  // namespace
