#pragma once

// The entity model: the schema a user defines for an entity type (its field
// definitions with their kinds, validation rules, visibility conditions and
// validity window), the stored entity type itself and the two request bodies
// that create and change one.
//
// Field definitions travel as generic JSON (the stored column, the agent's
// tools, the change history), so their written objects list their keys in
// ascending order; the entity type record lists its keys in declared order.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A UTC instant with microsecond precision (the precision of TIMESTAMPTZ).
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// The kind of a field. Declaration order matters: it is the order in which a
// refusal of an unknown name lists the accepted names.
enum class FieldType {
    Text,
    Number,
    Date,
    Datetime,
    Boolean,
    Select,
    Uid,
    Integer,
    Decimal,
    Currency,
    Percentage,
    MultiSelect,
    Email,
    Url,
    Phone,
    RichText,
    Rating,
    Json,
    Duration,
    Time,
    Color,
    AutoIncrement,
    Code,
    ImageUrl,
    FileUrl,
    GeoPoint,
    GeoLine,
    GeoPolygon,
    Tags,
    Range,
    Rrule,
    FileReference,
};
// Read from its name as a string, or from an object whose single key is the
// name and whose value is null ({"text":null}); written as its name.
MORVEX_ENUM(FieldType);

inline constexpr std::size_t kFieldTypeCount = 32;
// Every kind, in declaration order.
const std::array<FieldType, kFieldTypeCount>& all_field_types();
// The kind of an exact (case-sensitive) name, or none.
std::optional<FieldType> field_type_from_name(std::string_view name);

// Value constraints of one field; every attribute is optional and an absent
// one means no constraint of that kind. Written with sorted keys, absent
// attributes left out.
struct FieldValidation {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<std::uint32_t> decimal_places;
    std::optional<double> step;
    std::optional<std::uint64_t> min_length;
    std::optional<std::uint64_t> max_length;
    std::optional<std::string> pattern;
    std::optional<std::string> min_date;
    std::optional<std::string> max_date;
    std::optional<std::string> currency_code;
    std::optional<std::uint32_t> rating_max;
    std::optional<std::uint32_t> precision;
    std::optional<std::uint32_t> scale;
    std::optional<std::string> prefix;
    std::optional<std::uint32_t> pad_width;
    std::optional<std::int64_t> start_at;
    std::optional<std::string> language;

    friend bool operator==(const FieldValidation&, const FieldValidation&) = default;
};
MORVEX_RECORD(FieldValidation);

// When a field is shown (and its `required` applies). `operator_` is kept as
// free text; `value` is any JSON value other than null, held unchanged.
struct FieldVisibilityCondition {
    std::string field;
    std::string operator_;  // JSON key "operator"
    std::optional<nlohmann::json> value;

    friend bool operator==(const FieldVisibilityCondition&, const FieldVisibilityCondition&) = default;
};
MORVEX_RECORD(FieldVisibilityCondition);

// The two fields bounding each row's half-open valid-time period.
struct ValidityWindow {
    std::string from_field;
    std::string to_field;

    friend bool operator==(const ValidityWindow&, const ValidityWindow&) = default;
};
MORVEX_RECORD(ValidityWindow);

// One field of an entity type. Only `name`, `field_type` and `required` are
// mandatory; an optional attribute that is absent is never written.
struct FieldDefinition {
    std::string name;
    FieldType field_type = FieldType::Text;
    bool required = false;
    std::optional<std::vector<std::string>> options;
    std::optional<bool> allow_new_options;
    std::optional<bool> auto_id;
    std::optional<Uuid> reference_entity_type_id;
    std::optional<std::string> reference_cardinality;
    std::optional<std::string> reference_target_field;
    std::optional<std::string> reference_display_field;
    std::optional<std::string> reference_parent_side;
    std::optional<std::string> instruction;
    std::optional<FieldValidation> validation;
    std::optional<bool> default_column;
    std::optional<FieldVisibilityCondition> visible_when;
    std::optional<std::string> display_format;
    std::optional<Uuid> custom_type_id;
    std::optional<std::string> formula;

    friend bool operator==(const FieldDefinition&, const FieldDefinition&) = default;
};
MORVEX_RECORD(FieldDefinition);

// One row of custom_entity_types plus the count of its rows. Written with its
// 17 keys in this order, absent values as null; its database decoding lives
// with the entity type service.
struct EntityType {
    Uuid entity_type_id;
    Uuid user_id;
    std::string name;
    std::optional<std::string> description;
    nlohmann::json field_definitions = nlohmann::json::array();  // as stored, unread
    std::optional<Uuid> group_id;
    std::optional<std::string> mcp_prompt_entity_template;
    std::optional<std::string> mcp_prompt_row_template;
    std::optional<std::vector<std::string>> mcp_response_fields;
    std::optional<std::string> default_view_mode;
    std::optional<std::string> table_name;
    std::optional<std::vector<std::string>> match_key_fields;
    std::optional<std::string> primary_geo_field;
    std::optional<nlohmann::json> validity_window;  // as stored, unread
    UtcTime created_at{};
    UtcTime updated_at{};
    std::int64_t row_count = 0;  // filled only by the list with counts
};
MORVEX_RECORD(EntityType);

// The body of a type's creation. `field_definitions` is held unread (null
// included); the create operation reads it as a list of definitions.
struct CreateEntityTypeRequest {
    std::string name;
    std::optional<std::string> description;
    nlohmann::json field_definitions;
};
MORVEX_RECORD(CreateEntityTypeRequest);

// An attribute that may be left alone (outer none), cleared (inner none) or
// set to a value.
template <class T>
using ColumnUpdate = std::optional<std::optional<T>>;

// The body of a type's change. The first three attributes are either not
// given or given with a value (null reads as not given); the other eight also
// distinguish null, which clears the stored value.
struct UpdateEntityTypeRequest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<nlohmann::json> field_definitions;  // held unread
    ColumnUpdate<Uuid> group_id;
    ColumnUpdate<std::string> mcp_prompt_entity_template;
    ColumnUpdate<std::string> mcp_prompt_row_template;
    ColumnUpdate<std::vector<std::string>> mcp_response_fields;
    ColumnUpdate<std::string> default_view_mode;
    ColumnUpdate<std::vector<std::string>> match_key_fields;
    ColumnUpdate<std::string> primary_geo_field;
    ColumnUpdate<ValidityWindow> validity_window;
};
MORVEX_RECORD(UpdateEntityTypeRequest);

// What a body must hold before anything is stored: a name (when given) with
// more than white space, and no NUL character in any text, the field
// definitions and settings included. BadRequest naming the member otherwise.
Result<void> validate(const CreateEntityTypeRequest& request);
Result<void> validate(const UpdateEntityTypeRequest& request);

}  // namespace orvel_backend::models

namespace orvel_backend::models::entity_type {

using FieldDefinitions = std::vector<FieldDefinition>;

// Reads a stored or received `field_definitions` value: it must be an array,
// each element a definition (object or positional form); the first element
// that fails fails the whole list. Callers decide what a failure means; most
// go on with an empty list.
std::expected<FieldDefinitions, record::ReadError> parse_field_definitions(const nlohmann::json& value);
// A stored list read leniently: one that does not read as definitions counts
// as no fields, so that readers go on without losing what is stored.
FieldDefinitions parse_field_definitions_or_empty(const nlohmann::json& value);
// One definition from a JSON value (object or positional form).
std::expected<FieldDefinition, record::ReadError> read_field_definition(const nlohmann::json& value);
// The elements of an array already taken apart, read in order.
std::expected<FieldDefinitions, record::ReadError> read_field_definition_list(
    const std::vector<nlohmann::json>& elements);

// The JSON array of the definitions, as stored in the JSONB column: one
// object per definition in list order, each with sorted keys.
nlohmann::json field_definitions_to_json(const FieldDefinitions& definitions);
std::string field_definitions_to_text(const FieldDefinitions& definitions);

// One definition as a generic JSON object (sorted keys, absent attributes
// left out).
nlohmann::json to_json_value(const FieldDefinition& definition);
nlohmann::json to_json_value(const ValidityWindow& window);

// The definition called exactly `name` (case counts), or null. Names are
// unique within a type; the first match wins when a list breaks that.
const FieldDefinition* find_field_by_name(const FieldDefinitions& definitions, std::string_view name);
FieldDefinition* find_field_by_name(FieldDefinitions& definitions, std::string_view name);

// A reference field links to rows of another type, whatever its kind.
inline bool is_reference_field(const FieldDefinition& definition) {
    return definition.reference_entity_type_id.has_value();
}

// A system-managed field (uid, created_at, updated_at): the backend produces
// its value and it gets no column of its own in a native table.
inline bool is_default_column(const FieldDefinition& definition) {
    return definition.default_column.value_or(false);
}

}  // namespace orvel_backend::models::entity_type
