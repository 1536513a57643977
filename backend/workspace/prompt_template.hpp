#pragma once

// A prompt template: a reusable prompt whose placeholders name fields of
// input rows, with the entity types it reads, the type its output rows go to
// and the output field mappings that set some output fields without the
// model; and the bodies that create and change one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::models {

enum class OutputFieldMappingType { Static, CopyField, CurrentDate };
MORVEX_ENUM(OutputFieldMappingType);

// One instruction that sets one field of an output row. `value` (for
// "static") and `source` (for "copy_field": alias, a dot, field name) are
// written only when present; a null value counts as none.
struct OutputFieldMapping {
    std::string field_name;
    OutputFieldMappingType mapping_type = OutputFieldMappingType::Static;
    std::optional<nlohmann::json> value;
    std::optional<std::string> source;
};
MORVEX_RECORD(OutputFieldMapping);

// The stored row. The two JSON columns are kept as stored, so that reading a
// template never fails on their content; their users decode them.
struct PromptTemplate {
    Uuid template_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    std::string prompt_text;
    nlohmann::json input_entity_type_ids = nlohmann::json::array();
    std::optional<Uuid> output_entity_type_id;
    nlohmann::json output_field_mappings = nlohmann::json::array();
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(PromptTemplate);

// Absent or null lists store empty ones. The array form needs all six.
struct CreateTemplateRequest {
    std::string name;
    std::optional<std::string> description;
    std::string prompt_text;
    std::optional<std::vector<Uuid>> input_entity_type_ids;
    std::optional<Uuid> output_entity_type_id;
    std::optional<std::vector<OutputFieldMapping>> output_field_mappings;
};
MORVEX_RECORD(CreateTemplateRequest);

// Absent or null keeps the stored value; anything given, an empty text or
// list included, replaces it.
struct UpdateTemplateRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> prompt_text;
    std::optional<std::vector<Uuid>> input_entity_type_ids;
    std::optional<Uuid> output_entity_type_id;
    std::optional<std::vector<OutputFieldMapping>> output_field_mappings;
};
MORVEX_RECORD(UpdateTemplateRequest);

// The JSON arrays stored for a request's lists.
nlohmann::json entity_type_ids_json(const std::vector<Uuid>& ids);
nlohmann::json output_field_mappings_json(const std::vector<OutputFieldMapping>& mappings);

}  // namespace orvel_backend::models
