#include "entities/blueprint_entity_type.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_STYLED_RECORD_FIELDS(
    BlueprintFieldDefinition, record::kSortedKeys, required("name", &R::name),
    required("field_type", &R::field_type), defaulted("required", &R::required),
    optional("options", &R::options).omit_when_absent(),
    optional("allow_new_options", &R::allow_new_options).omit_when_absent(),
    optional("auto_id", &R::auto_id).omit_when_absent(),
    optional("reference_entity_type_ref", &R::reference_entity_type_ref).omit_when_absent(),
    optional("reference_cardinality", &R::reference_cardinality).omit_when_absent(),
    optional("reference_display_field", &R::reference_display_field).omit_when_absent(),
    optional("reference_parent_side", &R::reference_parent_side).omit_when_absent(),
    optional("instruction", &R::instruction).omit_when_absent(),
    optional("validation", &R::validation).omit_when_absent(),
    optional("default_column", &R::default_column).omit_when_absent(),
    optional("visible_when", &R::visible_when).omit_when_absent(),
    optional("display_format", &R::display_format).omit_when_absent())

MORVEX_STYLED_RECORD_FIELDS(BlueprintEntityType, record::kSortedKeys, required("ref", &R::ref),
                            required("name", &R::name),
                            optional("description", &R::description).omit_when_absent(),
                            defaulted("field_definitions", &R::field_definitions))

namespace {

// Our own writer's output is always well-formed, so this never fails.
nlohmann::json from_written_text(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

nlohmann::json to_json_value(const BlueprintFieldDefinition& field) {
    return from_written_text(record::write(field));
}

nlohmann::json to_json_value(const BlueprintEntityType& entity_type) {
    return from_written_text(record::write(entity_type));
}

}  // namespace orvel_backend::models
