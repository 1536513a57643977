#include "workspace/prompt_template.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_ENUM_VALUES(OutputFieldMappingType,
    {Static, "static"}, {CopyField, "copy_field"}, {CurrentDate, "current_date"})

MORVEX_STYLED_RECORD_FIELDS(OutputFieldMapping, record::kCompleteArray,
    required("field_name", &R::field_name),
    required("mapping_type", &R::mapping_type),
    optional("value", &R::value).omit_when_absent(),
    optional("source", &R::source).omit_when_absent())

MORVEX_RECORD_FIELDS(PromptTemplate,
    required("template_id", &R::template_id),
    required("user_id", &R::user_id),
    required("name", &R::name),
    optional("description", &R::description),
    required("prompt_text", &R::prompt_text),
    required("input_entity_type_ids", &R::input_entity_type_ids),
    optional("output_entity_type_id", &R::output_entity_type_id),
    required("output_field_mappings", &R::output_field_mappings),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

MORVEX_STYLED_RECORD_FIELDS(CreateTemplateRequest, record::kCompleteArray,
    required("name", &R::name),
    optional("description", &R::description),
    required("prompt_text", &R::prompt_text),
    optional("input_entity_type_ids", &R::input_entity_type_ids),
    optional("output_entity_type_id", &R::output_entity_type_id),
    optional("output_field_mappings", &R::output_field_mappings))

MORVEX_STYLED_RECORD_FIELDS(UpdateTemplateRequest, record::kCompleteArray,
    optional("name", &R::name),
    optional("description", &R::description),
    optional("prompt_text", &R::prompt_text),
    optional("input_entity_type_ids", &R::input_entity_type_ids),
    optional("output_entity_type_id", &R::output_entity_type_id),
    optional("output_field_mappings", &R::output_field_mappings))

// clang-format on

nlohmann::json entity_type_ids_json(const std::vector<Uuid>& ids) {
    auto array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return array;
}

nlohmann::json output_field_mappings_json(const std::vector<OutputFieldMapping>& mappings) {
    // Our own writer's output is well-formed, so the parse cannot fail.
    return nlohmann::json::parse(record::write(mappings), nullptr, false);
}

}  // namespace orvel_backend::models
