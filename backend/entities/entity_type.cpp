#include "entities/entity_type.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/record_codec.hpp"
#include "core/stored_text.hpp"
#include "core/text.hpp"

namespace orvel_backend::models {

namespace {

const record::EnumSpec<FieldType>& field_type_spec() {
    using enum FieldType;
    static const record::EnumSpec<FieldType> spec("FieldType", {{Text, "text"},
                                                                {Number, "number"},
                                                                {Date, "date"},
                                                                {Datetime, "datetime"},
                                                                {Boolean, "boolean"},
                                                                {Select, "select"},
                                                                {Uid, "uid"},
                                                                {Integer, "integer"},
                                                                {Decimal, "decimal"},
                                                                {Currency, "currency"},
                                                                {Percentage, "percentage"},
                                                                {MultiSelect, "multi_select"},
                                                                {Email, "email"},
                                                                {Url, "url"},
                                                                {Phone, "phone"},
                                                                {RichText, "rich_text"},
                                                                {Rating, "rating"},
                                                                {Json, "json"},
                                                                {Duration, "duration"},
                                                                {Time, "time"},
                                                                {Color, "color"},
                                                                {AutoIncrement, "auto_increment"},
                                                                {Code, "code"},
                                                                {ImageUrl, "image_url"},
                                                                {FileUrl, "file_url"},
                                                                {GeoPoint, "geo_point"},
                                                                {GeoLine, "geo_line"},
                                                                {GeoPolygon, "geo_polygon"},
                                                                {Tags, "tags"},
                                                                {Range, "range"},
                                                                {Rrule, "rrule"},
                                                                {FileReference, "file_reference"}});
    return spec;
}

}  // namespace

const std::array<FieldType, kFieldTypeCount>& all_field_types() {
    static const auto kinds = [] {
        std::array<FieldType, kFieldTypeCount> all{};
        for (std::size_t index = 0; index < kFieldTypeCount; ++index)
            all[index] = static_cast<FieldType>(index);
        return all;
    }();
    return kinds;
}

std::optional<FieldType> field_type_from_name(std::string_view name) {
    for (FieldType kind : all_field_types())
        if (field_type_spec().text(kind) == name) return kind;
    return std::nullopt;
}

// A kind is also accepted as an object whose only key is its name and whose
// value is null ({"text":null}), the form in which other writers of the same
// enumeration send a variant without data. The key count is checked first,
// then the name, then the value.
bool read_json(const record::Node& node, record::Cursor& cursor, FieldType& out) {
    if (node.kind == record::Node::Kind::String) return field_type_spec().read(node, cursor, out);
    if (node.kind != record::Node::Kind::Object) return cursor.invalid_type(node, "string or map");
    if (node.members.size() != 1)
        return cursor.fail(
            node.end, fmt::format("invalid length {}, expected map with a single key", node.members.size()));
    const auto& member = node.members.front();
    record::Node name;
    name.kind = record::Node::Kind::String;
    name.text = member.key;
    name.end = member.key_end;
    if (!field_type_spec().read(name, cursor, out)) return false;
    if (!member.value.is_null()) return cursor.invalid_type(member.value, "unit variant (null)");
    return true;
}

void write_json(record::Writer& writer, const FieldType& value) {
    field_type_spec().write(writer, value);
}

std::string_view to_string(FieldType value) {
    return field_type_spec().text(value);
}

MORVEX_STYLED_RECORD_FIELDS(FieldValidation, record::kSortedKeys, optional("min", &R::min).omit_when_absent(),
                            optional("max", &R::max).omit_when_absent(),
                            optional("decimal_places", &R::decimal_places).omit_when_absent(),
                            optional("step", &R::step).omit_when_absent(),
                            optional("min_length", &R::min_length).omit_when_absent(),
                            optional("max_length", &R::max_length).omit_when_absent(),
                            optional("pattern", &R::pattern).omit_when_absent(),
                            optional("min_date", &R::min_date).omit_when_absent(),
                            optional("max_date", &R::max_date).omit_when_absent(),
                            optional("currency_code", &R::currency_code).omit_when_absent(),
                            optional("rating_max", &R::rating_max).omit_when_absent(),
                            optional("precision", &R::precision).omit_when_absent(),
                            optional("scale", &R::scale).omit_when_absent(),
                            optional("prefix", &R::prefix).omit_when_absent(),
                            optional("pad_width", &R::pad_width).omit_when_absent(),
                            optional("start_at", &R::start_at).omit_when_absent(),
                            optional("language", &R::language).omit_when_absent())

MORVEX_STYLED_RECORD_FIELDS(FieldVisibilityCondition, record::kSortedKeys, required("field", &R::field),
                            required("operator", &R::operator_),
                            optional("value", &R::value).omit_when_absent())

MORVEX_STYLED_RECORD_FIELDS(ValidityWindow, record::kSortedKeys, required("from_field", &R::from_field),
                            required("to_field", &R::to_field))

MORVEX_STYLED_RECORD_FIELDS(
    FieldDefinition, record::kSortedKeys, required("name", &R::name), required("field_type", &R::field_type),
    required("required", &R::required), optional("options", &R::options).omit_when_absent(),
    optional("allow_new_options", &R::allow_new_options).omit_when_absent(),
    optional("auto_id", &R::auto_id).omit_when_absent(),
    optional("reference_entity_type_id", &R::reference_entity_type_id).omit_when_absent(),
    optional("reference_cardinality", &R::reference_cardinality).omit_when_absent(),
    optional("reference_target_field", &R::reference_target_field).omit_when_absent(),
    optional("reference_display_field", &R::reference_display_field).omit_when_absent(),
    optional("reference_parent_side", &R::reference_parent_side).omit_when_absent(),
    optional("instruction", &R::instruction).omit_when_absent(),
    optional("validation", &R::validation).omit_when_absent(),
    optional("default_column", &R::default_column).omit_when_absent(),
    optional("visible_when", &R::visible_when).omit_when_absent(),
    optional("display_format", &R::display_format).omit_when_absent(),
    optional("custom_type_id", &R::custom_type_id).omit_when_absent(),
    optional("formula", &R::formula).omit_when_absent())

MORVEX_RECORD_FIELDS(EntityType, required("entity_type_id", &R::entity_type_id),
                     required("user_id", &R::user_id), required("name", &R::name),
                     optional("description", &R::description),
                     required("field_definitions", &R::field_definitions), optional("group_id", &R::group_id),
                     optional("mcp_prompt_entity_template", &R::mcp_prompt_entity_template),
                     optional("mcp_prompt_row_template", &R::mcp_prompt_row_template),
                     optional("mcp_response_fields", &R::mcp_response_fields),
                     optional("default_view_mode", &R::default_view_mode),
                     optional("table_name", &R::table_name),
                     optional("match_key_fields", &R::match_key_fields),
                     optional("primary_geo_field", &R::primary_geo_field),
                     optional("validity_window", &R::validity_window), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at), defaulted("row_count", &R::row_count))

// `description` has no array default on purpose: the positional form must
// carry all three values.
MORVEX_RECORD_FIELDS(CreateEntityTypeRequest, required("name", &R::name),
                     optional("description", &R::description),
                     required("field_definitions", &R::field_definitions))

MORVEX_STYLED_RECORD_FIELDS(UpdateEntityTypeRequest, record::kCompleteArray,
                            optional("name", &R::name).omit_when_absent(),
                            optional("description", &R::description).omit_when_absent(),
                            optional("field_definitions", &R::field_definitions).omit_when_absent(),
                            three_state("group_id", &R::group_id),
                            three_state("mcp_prompt_entity_template", &R::mcp_prompt_entity_template),
                            three_state("mcp_prompt_row_template", &R::mcp_prompt_row_template),
                            three_state("mcp_response_fields", &R::mcp_response_fields),
                            three_state("default_view_mode", &R::default_view_mode),
                            three_state("match_key_fields", &R::match_key_fields),
                            three_state("primary_geo_field", &R::primary_geo_field),
                            three_state("validity_window", &R::validity_window))

namespace {

constexpr std::string_view kBlankName = "An entity type's name must not be empty or blank";

Result<void> check_name(const std::string& name) {
    if (text::trim(name).empty()) return std::unexpected(AppError::bad_request(std::string(kBlankName)));
    return {};
}

}  // namespace

Result<void> validate(const CreateEntityTypeRequest& request) {
    TRY(stored_text::refuse_nul_in_record(request));
    return check_name(request.name);
}

Result<void> validate(const UpdateEntityTypeRequest& request) {
    TRY(stored_text::refuse_nul_in_record(request));
    return request.name ? check_name(*request.name) : Result<void>{};
}

}  // namespace orvel_backend::models

namespace orvel_backend::models::entity_type {

namespace {

// The records are read from text; a JSON value is written out first. Its
// objects come out with sorted keys, which is also the order in which the
// reader meets them, so of several faults the first in key order is named.
std::string to_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Our own writer's output is always well-formed, so this never fails.
nlohmann::json from_written_text(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace

std::expected<FieldDefinitions, record::ReadError> parse_field_definitions(const nlohmann::json& value) {
    return record::read<FieldDefinitions>(to_text(value));
}

FieldDefinitions parse_field_definitions_or_empty(const nlohmann::json& value) {
    auto fields = parse_field_definitions(value);
    return fields ? std::move(*fields) : FieldDefinitions{};
}

std::expected<FieldDefinition, record::ReadError> read_field_definition(const nlohmann::json& value) {
    return record::read<FieldDefinition>(to_text(value));
}

std::expected<FieldDefinitions, record::ReadError> read_field_definition_list(
    const std::vector<nlohmann::json>& elements) {
    return parse_field_definitions(nlohmann::json(elements));
}

nlohmann::json field_definitions_to_json(const FieldDefinitions& definitions) {
    return from_written_text(field_definitions_to_text(definitions));
}

std::string field_definitions_to_text(const FieldDefinitions& definitions) {
    return record::write(definitions);
}

nlohmann::json to_json_value(const FieldDefinition& definition) {
    return from_written_text(record::write(definition));
}

nlohmann::json to_json_value(const ValidityWindow& window) {
    return from_written_text(record::write(window));
}

const FieldDefinition* find_field_by_name(const FieldDefinitions& definitions, std::string_view name) {
    auto found = std::ranges::find(definitions, name, &FieldDefinition::name);
    return found == definitions.end() ? nullptr : &*found;
}

FieldDefinition* find_field_by_name(FieldDefinitions& definitions, std::string_view name) {
    auto found = std::ranges::find(definitions, name, &FieldDefinition::name);
    return found == definitions.end() ? nullptr : &*found;
}

}  // namespace orvel_backend::models::entity_type
