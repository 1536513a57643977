#include "entities/entity_type_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/entity_relationship_service.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_change_history.hpp"

namespace orvel_backend::services::entity_type_service {

// clang-format off
MORVEX_RECORD_FIELDS(EntityLock,
    required("lock_id", &R::lock_id),
    required("entity_type_id", &R::entity_type_id),
    required("user_id", &R::user_id),
    required("locked_until", &R::locked_until))

MORVEX_RECORD_FIELDS(EntityLockStatus,
    required("locked", &R::locked),
    optional("lock", &R::lock))
// clang-format on

namespace {

using models::EntityType;
using models::FieldDefinition;
using models::FieldType;
using models::entity_type::FieldDefinitions;
using models::entity_type::is_default_column;
using models::entity_type::is_reference_field;

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// What the history keeps of a type: its name, description and definitions.
nlohmann::json type_snapshot(const EntityType& type) {
    return {{"name", type.name},
            {"description", optional_json(type.description)},
            {"field_definitions", type.field_definitions}};
}

// Runs one statement of a transaction under a savepoint, so that a statement
// the database refuses is undone alone and the transaction goes on.
template <class... Args>
Result<db::QueryResult> run_in_savepoint(db::Connection& connection, std::string_view sql,
                                         const Args&... args) {
    TRY(connection.execute("SAVEPOINT entity_type_update_step"));
    auto result = connection.execute(sql, args...);
    if (!result) {
        // Should the rollback fail too, the transaction stays aborted and its
        // commit reports it.
        if (auto undone = connection.execute("ROLLBACK TO SAVEPOINT entity_type_update_step"); !undone)
            log::debug(kLogTarget, "Rollback to savepoint failed; the commit will report it: {}",
                       undone.error().message());
        return result;
    }
    TRY(connection.execute("RELEASE SAVEPOINT entity_type_update_step"));
    return result;
}

// --- settings checks -----------------------------------------------------------

bool is_geo(FieldType type) {
    return type == FieldType::GeoPoint || type == FieldType::GeoLine || type == FieldType::GeoPolygon;
}

bool is_date_or_datetime(FieldType type) {
    return type == FieldType::Date || type == FieldType::Datetime;
}

Result<void> check_primary_geo_field(const FieldDefinitions& fields, const std::string& name) {
    const auto* field = models::entity_type::find_field_by_name(fields, name);
    if (!field)
        return std::unexpected(AppError::bad_request(
            fmt::format("primary_geo_field '{}' is not a field on this entity type", name)));
    if (!is_geo(field->field_type))
        return std::unexpected(
            AppError::bad_request(fmt::format("primary_geo_field '{}' is not a geo field", name)));
    return {};
}

Result<const FieldDefinition*> window_field(const FieldDefinitions& fields, const std::string& name) {
    const auto* field = models::entity_type::find_field_by_name(fields, name);
    if (!field)
        return std::unexpected(AppError::bad_request(
            fmt::format("validity_window references '{}' which is not a field on this entity type", name)));
    if (!is_date_or_datetime(field->field_type))
        return std::unexpected(AppError::bad_request(
            fmt::format("validity_window field '{}' must be a date or datetime field", name)));
    return field;
}

Result<void> check_validity_window(const FieldDefinitions& fields, const models::ValidityWindow& window) {
    const auto* from = TRY(window_field(fields, window.from_field));
    const auto* to = TRY(window_field(fields, window.to_field));
    if (from->field_type != to->field_type)
        return std::unexpected(
            AppError::bad_request("validity_window from_field and to_field must be the same FieldType (both "
                                  "date or both datetime)"));
    return {};
}

// Only settings given with a value are checked; a null clears without one.
Result<void> check_settings(const models::UpdateEntityTypeRequest& request, const FieldDefinitions& fields) {
    if (request.primary_geo_field && *request.primary_geo_field)
        TRY(check_primary_geo_field(fields, **request.primary_geo_field));
    if (request.validity_window && *request.validity_window)
        TRY(check_validity_window(fields, **request.validity_window));
    return {};
}

// A native table has one column per field: two fields of a new list that map
// to one column would write each other's values.
Result<void> check_distinct_columns(const FieldDefinitions& fields) {
    std::map<std::string, std::string> field_by_column;
    for (const auto& field : fields) {
        if (is_default_column(field)) continue;
        auto column = ddl_builder::sanitize_column_name(field.name);
        if (auto [existing, is_new] = field_by_column.emplace(column, field.name); !is_new)
            return std::unexpected(AppError::bad_request(fmt::format(
                "Fields '{}' and '{}' would share the column '{}'", existing->second, field.name, column)));
    }
    return {};
}

// Ids from the request must name the user's own records: a foreign key only
// proves that a record exists, not whose it is.
Result<void> check_references_owned(db::Connection& connection, UserId user, const FieldDefinitions& fields) {
    std::vector<std::string> ids;
    for (const auto& field : fields)
        if (is_reference_field(field)) ids.push_back(field.reference_entity_type_id->to_string());
    if (ids.empty()) return {};
    auto owned =
        TRY(connection.execute("SELECT entity_type_id::text FROM custom_entity_types WHERE entity_type_id = "
                               "ANY($1::uuid[]) AND user_id = $2",
                               query_builder::text_array_literal(ids), user.value));
    std::set<std::string> owned_ids;
    for (const auto& row : owned.rows()) owned_ids.insert(TRY(row.text(0)));
    for (const auto& field : fields) {
        if (is_reference_field(field) && !owned_ids.contains(field.reference_entity_type_id->to_string()))
            return std::unexpected(AppError::bad_request(
                fmt::format("Field '{}' references entity type {}, which is not one of your entity types",
                            field.name, field.reference_entity_type_id->to_string())));
    }
    return {};
}

Result<void> check_group_owned(db::Connection& connection, UserId user,
                               const models::ColumnUpdate<Uuid>& group_id) {
    if (!group_id || !*group_id) return {};
    auto found = TRY(connection.query_opt("SELECT 1 FROM entity_groups WHERE group_id = $1 AND user_id = $2",
                                          **group_id, user.value));
    if (!found)
        return std::unexpected(AppError::bad_request(
            fmt::format("group_id {} is not one of your entity groups", (*group_id)->to_string())));
    return {};
}

// --- the update statement ------------------------------------------------------

template <class T>
bool is_given(const models::ColumnUpdate<T>& update) {
    return update.has_value();
}

template <class T>
std::optional<T> value_of(const models::ColumnUpdate<T>& update) {
    return update ? *update : std::nullopt;
}

std::optional<std::string> names_literal(const models::ColumnUpdate<std::vector<std::string>>& update) {
    auto names = value_of(update);
    if (!names) return std::nullopt;
    return query_builder::text_array_literal(*names);
}

std::optional<nlohmann::json> window_json(const models::ColumnUpdate<models::ValidityWindow>& update) {
    auto window = value_of(update);
    if (!window) return std::nullopt;
    return models::entity_type::to_json_value(*window);
}

Result<std::optional<EntityType>> run_update_statement(
    db::Connection& connection, UserId user, EntityTypeId entity_type,
    const models::UpdateEntityTypeRequest& request, const std::optional<nlohmann::json>& field_definitions) {
    auto row = TRY(connection.query_opt(
        fmt::format(
            "UPDATE custom_entity_types SET name = COALESCE($3::text, name), "
            "description = COALESCE($4::text, description), "
            "field_definitions = COALESCE($5::jsonb, field_definitions), "
            "group_id = CASE WHEN $6::boolean THEN $7::uuid ELSE group_id END, "
            "mcp_prompt_entity_template = CASE WHEN $8::boolean THEN $9::text ELSE "
            "mcp_prompt_entity_template END, "
            "mcp_prompt_row_template = CASE WHEN $10::boolean THEN $11::text ELSE mcp_prompt_row_template "
            "END, "
            "mcp_response_fields = CASE WHEN $12::boolean THEN $13::text[] ELSE mcp_response_fields END, "
            "default_view_mode = CASE WHEN $14::boolean THEN $15::text ELSE default_view_mode END, "
            "match_key_fields = CASE WHEN $16::boolean THEN $17::text[] ELSE match_key_fields END, "
            "primary_geo_field = CASE WHEN $18::boolean THEN $19::text ELSE primary_geo_field END, "
            "validity_window = CASE WHEN $20::boolean THEN $21::jsonb ELSE validity_window END "
            "WHERE entity_type_id = $1 AND user_id = $2 RETURNING {}",
            entity_type_columns()),
        entity_type.value, user.value, request.name, request.description, field_definitions,
        is_given(request.group_id), value_of(request.group_id), is_given(request.mcp_prompt_entity_template),
        value_of(request.mcp_prompt_entity_template), is_given(request.mcp_prompt_row_template),
        value_of(request.mcp_prompt_row_template), is_given(request.mcp_response_fields),
        names_literal(request.mcp_response_fields), is_given(request.default_view_mode),
        value_of(request.default_view_mode), is_given(request.match_key_fields),
        names_literal(request.match_key_fields), is_given(request.primary_geo_field),
        value_of(request.primary_geo_field), is_given(request.validity_window),
        window_json(request.validity_window)));
    if (!row) return std::optional<EntityType>();
    return std::optional<EntityType>(TRY(entity_type_from_row(*row)));
}

// --- column conversions --------------------------------------------------------
//
// When a field's kind changes, its native column changes type with every
// stored value converted in SQL, by the same rules as the field value
// conversion: a text becomes a number when it reads as one, anything becomes
// its text, numbers convert between integer, decimal and float, dates and
// datetimes into each other. A value that does not convert becomes NULL; the
// expressions never fail on a value, so that one odd row cannot stop the
// change. PostgreSQL forbids subqueries in a conversion, and before version
// 16 has no safe cast, so every text is matched against its form before it is
// cast.

// How a column stores its values, from the column type of its field.
enum class Storage {
    Text,
    Float,
    Integer,
    BigInt,
    Numeric,
    Boolean,
    Date,
    Instant,
    TimeOfDay,
    Duration,
    Uuid,
    Json,
    TextArray,
    Range,
    Geometry
};

Storage storage_of(const FieldDefinition& field) {
    auto type = ddl_builder::sql_type_for_field(field);
    static const std::map<std::string_view, Storage> kByType = {
        {"TEXT", Storage::Text},           {"DOUBLE PRECISION", Storage::Float},
        {"INTEGER", Storage::Integer},     {"BIGINT", Storage::BigInt},
        {"BOOLEAN", Storage::Boolean},     {"DATE", Storage::Date},
        {"TIMESTAMPTZ", Storage::Instant}, {"TIME", Storage::TimeOfDay},
        {"INTERVAL", Storage::Duration},   {"UUID", Storage::Uuid},
        {"JSONB", Storage::Json},          {"TEXT[]", Storage::TextArray},
        {"NUMRANGE", Storage::Range}};
    if (auto found = kByType.find(type); found != kByType.end()) return found->second;
    if (type.starts_with("NUMERIC")) return Storage::Numeric;
    if (type.starts_with("geometry")) return Storage::Geometry;
    return Storage::Text;
}

// The template with every "{v}" replaced by the value expression; the value
// is not scanned again.
std::string with_value(std::string_view sql_template, std::string_view value) {
    std::string out;
    for (std::size_t at = 0;;) {
        auto found = sql_template.find("{v}", at);
        out.append(sql_template.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        out.append(value);
        at = found + 3;
    }
}

bool is_number(Storage storage) {
    return storage == Storage::Float || storage == Storage::Integer || storage == Storage::BigInt ||
           storage == Storage::Numeric;
}

// The decimal number a text spells, or NULL: an optional sign, digits with an
// optional fraction (or a fraction alone), an optional exponent; no blanks.
constexpr std::string_view kNumberFromText =
    "(CASE WHEN {v} ~ '^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]{1,4})?$' THEN {v}::numeric END)";

// The value of a JSON string or number as text; NULL for other kinds.
constexpr std::string_view kJsonScalarText =
    "(CASE WHEN jsonb_typeof({v}) IN ('string', 'number') THEN {v} #>> '{}' END)";
constexpr std::string_view kJsonStringText = "(CASE WHEN jsonb_typeof({v}) = 'string' THEN {v} #>> '{}' END)";

// The value as an exact number, NULL where none: true and false count 1 and 0.
std::optional<std::string> numeric_of(Storage from, const std::string& column) {
    if (is_number(from)) return fmt::format("({}::numeric)", column);
    switch (from) {
        case Storage::Text:
            return with_value(kNumberFromText, column);
        case Storage::Boolean:
            return with_value("(CASE {v} WHEN true THEN 1 WHEN false THEN 0 END::numeric)", column);
        case Storage::Json:
            return fmt::format(
                "(CASE WHEN jsonb_typeof({0}) = 'boolean' THEN (CASE WHEN {0} = 'true'::jsonb THEN 1 "
                "ELSE 0 END)::numeric ELSE {1} END)",
                column, with_value(kNumberFromText, with_value(kJsonScalarText, column)));
        default:
            return std::nullopt;
    }
}

// A text that reads as a calendar date (a datetime's date part included).
constexpr std::string_view kDateFromText =
    "(CASE WHEN {v} ~ '^(?!0000)[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])([T ]|$)' THEN "
    "CASE WHEN extract(month FROM make_date(substr({v}, 1, 4)::int, substr({v}, 6, 2)::int, 1) + "
    "(substr({v}, 9, 2)::int - 1)) = substr({v}, 6, 2)::int THEN make_date(substr({v}, 1, 4)::int, "
    "substr({v}, 6, 2)::int, 1) + (substr({v}, 9, 2)::int - 1) END END)";

// An RFC 3339 date or datetime; without an offset it is taken as UTC.
constexpr std::string_view kInstantFromText =
    "(CASE WHEN {v} ~ '^(?!0000)[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])([Tt "
    "]([01][0-9]|2[0-3]):[0-5][0-9]"
    "(:[0-5][0-9](\\.[0-9]{1,9})?)?([Zz]|[+-]([01][0-9]|2[0-3])(:?[0-5][0-9])?)?)?$' THEN "
    "CASE WHEN extract(month FROM make_date(substr({v}, 1, 4)::int, substr({v}, 6, 2)::int, 1) + "
    "(substr({v}, 9, 2)::int - 1)) = substr({v}, 6, 2)::int THEN "
    "CASE WHEN {v} ~ ':[0-9]{2}(\\.[0-9]+)?([Zz]|[+-][0-9]{2}(:?[0-9]{2})?)$' THEN {v}::timestamptz "
    "ELSE {v}::timestamp AT TIME ZONE 'UTC' END END END)";

constexpr std::string_view kTimeFromText =
    "(CASE WHEN {v} ~ '^([01][0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9](\\.[0-9]{1,6})?)?$' THEN {v}::time END)";

// The duration notation "H:MM:SS", hours uncapped, an optional fraction.
constexpr std::string_view kDurationFromText =
    "(CASE WHEN {v} ~ '^-?[0-9]{1,9}:[0-5][0-9]:[0-5][0-9](\\.[0-9]{1,6})?$' THEN {v}::interval END)";

constexpr std::string_view kUuidFromText =
    "(CASE WHEN {v} ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' THEN {v}::uuid END)";

// ".123" for whole milliseconds, ".123456" otherwise, nothing for none.
std::string fraction_text(const std::string& micros) {
    return with_value(
        "(CASE WHEN {v} = 0 THEN '' WHEN {v} % 1000 = 0 THEN '.' || lpad(({v} / 1000)::text, 3, '0') "
        "ELSE '.' || lpad({v}::text, 6, '0') END)",
        micros);
}

// A value's text as the field's reader writes the value: the text a text
// field then holds.
std::string text_of(Storage from, const std::string& column) {
    switch (from) {
        case Storage::Text:
            return column;
        case Storage::Float:
            // A whole float keeps its fraction, as JSON writes it.
            return with_value(
                "(CASE WHEN {v}::text ~ '^-?[0-9]+$' THEN {v}::text || '.0' ELSE {v}::text END)", column);
        case Storage::Date:
            return with_value("(CASE WHEN isfinite({v}) THEN to_char({v}, 'YYYY-MM-DD') END)", column);
        case Storage::Instant:
            return fmt::format(
                "(CASE WHEN isfinite({0}) THEN to_char({0} AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS') "
                "|| {1} "
                "|| '+00:00' END)",
                column,
                fraction_text(fmt::format("(extract(microseconds FROM {})::bigint % 1000000)", column)));
        case Storage::TimeOfDay:
            return fmt::format(
                "(to_char({0}, 'HH24:MI:SS') || {1})", column,
                fraction_text(fmt::format("(extract(microseconds FROM {})::bigint % 1000000)", column)));
        case Storage::Duration: {
            auto seconds = fmt::format("abs(extract(epoch FROM {}))", column);
            auto whole = fmt::format("trunc({})", seconds);
            return fmt::format(
                "((CASE WHEN extract(epoch FROM {0}) < 0 THEN '-' ELSE '' END) || div({1}, 3600)::text || "
                "':' || "
                "lpad(mod(div({1}, 60), 60)::text, 2, '0') || ':' || lpad(mod({1}, 60)::text, 2, '0') || "
                "{2})",
                column, whole,
                fraction_text(fmt::format("round(({} - {}) * 1000000)::bigint", seconds, whole)));
        }
        case Storage::Json:
            return with_value(
                "(CASE WHEN jsonb_typeof({v}) = 'string' THEN {v} #>> '{}' WHEN jsonb_typeof({v}) <> 'null' "
                "THEN "
                "{v}::text END)",
                column);
        case Storage::TextArray:
            return fmt::format("(array_to_json({})::text)", column);
        case Storage::Range:
            return with_value(
                "(CASE WHEN NOT isempty({v}) THEN '{\"max\":' || COALESCE(upper({v})::text, 'null') || "
                "',\"min\":' || "
                "COALESCE(lower({v})::text, 'null') || '}' END)",
                column);
        case Storage::Geometry:
            return with_value(
                "(CASE WHEN GeometryType({v}) = 'POINT' THEN '{\"lat\":' || ST_Y({v})::text || ',\"lng\":' "
                "|| "
                "ST_X({v})::text || '}' ELSE ST_AsGeoJSON({v}, 15) END)",
                column);
        default:
            return fmt::format("({}::text)", column);
    }
}

// The text a value can be parsed from: a text column's, or a JSON string's.
std::optional<std::string> parsable_text(Storage from, const std::string& column) {
    if (from == Storage::Text) return column;
    if (from == Storage::Json) return with_value(kJsonStringText, column);
    return std::nullopt;
}

std::optional<std::string> parsed(Storage from, const std::string& column, std::string_view parse) {
    auto text = parsable_text(from, column);
    if (!text) return std::nullopt;
    return with_value(parse, *text);
}

std::string bounded_integer(const std::string& number, std::string_view type, std::string_view low,
                            std::string_view high) {
    return fmt::format("(CASE WHEN round({0}) BETWEEN {1} AND {2} THEN round({0})::{3} END)", number, low,
                       high, type);
}

std::optional<std::string> to_number(Storage from, Storage to, const FieldDefinition& target,
                                     const std::string& column) {
    auto number = numeric_of(from, column);
    if (!number) return std::nullopt;
    switch (to) {
        case Storage::Float:
            // Beyond the range of a double there is no number to keep; below
            // its smallest normal value, zero.
            return with_value(
                "(CASE WHEN abs({v}) > 1.7976931348623157e308 THEN NULL WHEN abs({v}) < "
                "2.2250738585072014e-308 "
                "THEN 0::float8 ELSE {v}::float8 END)",
                *number);
        case Storage::Integer:
            return bounded_integer(*number, "int4", "-2147483648", "2147483647");
        case Storage::BigInt:
            return bounded_integer(*number, "int8", "-9223372036854775808", "9223372036854775807");
        default: {
            std::uint32_t precision = 12, scale = 2;
            if (target.validation) {
                precision = target.validation->precision.value_or(12);
                scale = target.validation->scale.value_or(2);
            }
            return fmt::format(
                "(CASE WHEN abs(round({0}, {1})) < power(10::numeric, {2}) THEN round({0}, {1}) END)",
                *number, scale, static_cast<std::int64_t>(precision) - scale);
        }
    }
}

std::optional<std::string> to_boolean(Storage from, const std::string& column) {
    if (from == Storage::Text)
        return with_value("(CASE lower({v}) WHEN 'true' THEN true WHEN 'false' THEN false END)", column);
    if (from == Storage::Json)
        return with_value(
            "(CASE jsonb_typeof({v}) WHEN 'boolean' THEN {v} = 'true'::jsonb WHEN 'string' THEN "
            "(CASE lower({v} #>> '{}') WHEN 'true' THEN true WHEN 'false' THEN false END) WHEN 'number' THEN "
            "(CASE ({v} #>> '{}')::numeric WHEN 1 THEN true WHEN 0 THEN false END) END)",
            column);
    if (is_number(from))
        return with_value("(CASE {v}::numeric WHEN 1 THEN true WHEN 0 THEN false END)", column);
    return std::nullopt;
}

// A JSON array of texts as a text array; other arrays have no such form.
constexpr std::string_view kTextArrayFromJson =
    "(CASE jsonb_typeof({v}) WHEN 'string' THEN ARRAY[{v} #>> '{}'] WHEN 'array' THEN "
    "(CASE WHEN NOT jsonb_path_exists({v}, '$[*] ? (@.type() != \"string\")') THEN "
    "regexp_replace(regexp_replace({v}::text, '^\\[', '{'), '\\]$', '}')::text[] END) END)";

std::optional<std::string> to_json(Storage from, const std::string& column) {
    switch (from) {
        case Storage::Text:
        case Storage::Float:
        case Storage::Integer:
        case Storage::BigInt:
        case Storage::Numeric:
        case Storage::Boolean:
        case Storage::TextArray:
            return fmt::format("to_jsonb({})", column);
        case Storage::Range:
        case Storage::Geometry:
            return fmt::format("({}::jsonb)", text_of(from, column));
        default:
            return fmt::format("to_jsonb({})", text_of(from, column));
    }
}

// The USING expression that turns the column of `from` into the column of
// `to`, or none where the two kinds have no conversion that keeps values.
std::optional<std::string> conversion_expression(const FieldDefinition& from, const FieldDefinition& to,
                                                 const std::string& column) {
    auto source = storage_of(from);
    auto target = storage_of(to);
    switch (target) {
        case Storage::Text:
            return text_of(source, column);
        case Storage::Float:
        case Storage::Integer:
        case Storage::BigInt:
        case Storage::Numeric:
            return to_number(source, target, to, column);
        case Storage::Boolean:
            return to_boolean(source, column);
        case Storage::Date:
            if (source == Storage::Instant) return fmt::format("(({} AT TIME ZONE 'UTC')::date)", column);
            return parsed(source, column, kDateFromText);
        case Storage::Instant:
            if (source == Storage::Date) return fmt::format("({}::timestamp AT TIME ZONE 'UTC')", column);
            return parsed(source, column, kInstantFromText);
        case Storage::TimeOfDay:
            if (source == Storage::Instant) return fmt::format("(({} AT TIME ZONE 'UTC')::time)", column);
            return parsed(source, column, kTimeFromText);
        case Storage::Duration:
            // A number could count hours or minutes: the field migration's
            // duration transforms say which.
            return parsed(source, column, kDurationFromText);
        case Storage::Uuid:
            return parsed(source, column, kUuidFromText);
        case Storage::Json:
            return to_json(source, column);
        case Storage::TextArray:
            if (source == Storage::Json) return with_value(kTextArrayFromJson, column);
            if (source == Storage::Range || source == Storage::Geometry) return std::nullopt;
            return fmt::format("(CASE WHEN {0} IS NOT NULL THEN ARRAY[{1}] END)", column,
                               text_of(source, column));
        case Storage::Range:
        case Storage::Geometry:
            return std::nullopt;
    }
    return std::nullopt;
}

// --- native column changes -----------------------------------------------------

// The first field of a list that maps to each column; system fields have none.
std::map<std::string, const FieldDefinition*> fields_by_column(const FieldDefinitions& fields) {
    std::map<std::string, const FieldDefinition*> by_column;
    for (const auto& field : fields)
        if (!is_default_column(field))
            by_column.emplace(ddl_builder::sanitize_column_name(field.name), &field);
    return by_column;
}

// The database's reason for a refused column change, and, when the table
// has no room left for another column while dropped columns fill part of it,
// that as well: PostgreSQL counts a dropped column toward its limit until the
// table is rewritten, so a type whose fields came and went often runs out of
// columns while it has few fields.
std::string column_failure_cause(db::Connection& connection, const NativeTable& table,
                                 const AppError& error) {
    auto cause = error.message();
    auto counts = connection.query_one(
        "SELECT count(*)::int8 AS total, (count(*) FILTER (WHERE attisdropped))::int8 AS dropped "
        "FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0",
        table.name());
    if (!counts) return cause;
    auto total = counts->int64("total");
    auto dropped = counts->int64("dropped");
    if (!total || !dropped || *dropped == 0 ||
        static_cast<std::size_t>(*total) < ddl_builder::kMaxTableColumns)
        return cause;
    return fmt::format(
        "{}; the table holds {} dropped columns, which still count toward PostgreSQL's limit of {}", cause,
        *dropped, ddl_builder::kMaxTableColumns);
}

// A column that cannot be added fails the whole change: a field without its
// column would take no values.
Result<void> add_column(db::Connection& connection, const NativeTable& table, const FieldDefinition& field) {
    auto added = run_in_savepoint(connection, TRY(ddl_builder::column_definition(table, field)));
    if (!added)
        return std::unexpected(AppError::bad_request(fmt::format(
            "Field '{}' could not be stored: {}", field.name,
            column_failure_cause(connection, table, added.error()))));
    return {};
}

Result<void> drop_column(db::Connection& connection, const NativeTable& table, const std::string& column,
                         const std::string& field_name) {
    if (auto dropped = run_in_savepoint(connection, ddl_builder::drop_column_sql(table, column)); !dropped)
        return std::unexpected(AppError::bad_request(
            fmt::format("Field '{}' could not be removed: {}", field_name, dropped.error().message())));
    return {};
}

std::string kind_name(const FieldDefinition& field) {
    return is_reference_field(field) ? "reference" : std::string(models::to_string(field.field_type));
}

// The checks and foreign keys on the column alone.
Result<void> drop_column_constraints(db::Connection& connection, const NativeTable& table,
                                     const std::string& column) {
    auto constraints = TRY(connection.execute(
        "SELECT c.conname::text FROM pg_constraint c JOIN pg_attribute a ON a.attrelid = c.conrelid "
        "WHERE c.conrelid = to_regclass($1) AND a.attname = $2 AND c.contype IN ('c', 'f') "
        "AND c.conkey = ARRAY[a.attnum]",
        table.name(), column));
    for (const auto& row : constraints.rows())
        TRY(connection.execute(fmt::format("ALTER TABLE {} DROP CONSTRAINT IF EXISTS {}", table.name(),
                                           db::quote_ident(TRY(row.text(0))))));
    return {};
}

Result<bool> column_has_values(db::Connection& connection, const NativeTable& table,
                               const std::string& column) {
    auto row = TRY(connection.query_one(fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {} IS NOT NULL)",
                                                    table.name(), db::quote_ident(column))));
    return TRY(row.boolean("exists"));
}

// Converts the column of a field whose kind changed to the new kind's column
// type, every stored value by the conversion of the two kinds. Kinds without
// one are refused while the column holds any value.
Result<void> convert_column(db::Connection& connection, const NativeTable& table, const std::string& column,
                            const FieldDefinition& from, const FieldDefinition& to) {
    auto quoted = db::quote_ident(column);
    auto expression = conversion_expression(from, to, quoted);
    if (!expression) {
        if (TRY(column_has_values(connection, table, column)))
            return std::unexpected(AppError::bad_request(
                fmt::format("Field '{}' cannot change from {} to {}: its stored values have no conversion",
                            to.name, kind_name(from), kind_name(to))));
        expression = fmt::format("NULL::{}", ddl_builder::sql_type_for_field(to));
    }
    TRY(drop_column_constraints(connection, table, column));
    auto statement =
        fmt::format("ALTER TABLE {0} ALTER COLUMN {1} DROP DEFAULT, ALTER COLUMN {1} TYPE {2} USING {3}",
                    table.name(), quoted, ddl_builder::sql_type_for_field(to), *expression);
    if (to.field_type == FieldType::Uid && !is_reference_field(to))
        statement += fmt::format(", ALTER COLUMN {} SET DEFAULT gen_random_uuid()", quoted);
    if (auto converted = run_in_savepoint(connection, statement); !converted)
        return std::unexpected(
            AppError::bad_request(fmt::format("Field '{}' cannot change from {} to {}: {}", to.name,
                                              kind_name(from), kind_name(to), converted.error().message())));
    return {};
}

// The checks and foreign key a column got for its field's old kind (an option
// list, a rating range, a geometry type, a target table) no longer hold when
// the kind, the options or the target change, even where the column type
// stays.
bool constraints_outdated(const FieldDefinition& from, const FieldDefinition& to) {
    return from.field_type != to.field_type || from.reference_entity_type_id != to.reference_entity_type_id ||
           from.options != to.options || from.allow_new_options != to.allow_new_options;
}

Result<void> refit_column(db::Connection& connection, const NativeTable& table, const std::string& column,
                          const FieldDefinition& from, const FieldDefinition& to) {
    if (ddl_builder::sql_type_for_field(from) != ddl_builder::sql_type_for_field(to))
        return convert_column(connection, table, column, from, to);
    if (!constraints_outdated(from, to)) return {};
    TRY(drop_column_constraints(connection, table, column));
    // A uid column generates its values; a reference column on the same
    // UUID type must not.
    bool generated_before = from.field_type == FieldType::Uid && !is_reference_field(from);
    bool generated_now = to.field_type == FieldType::Uid && !is_reference_field(to);
    if (generated_before && !generated_now)
        TRY(connection.execute(fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT", table.name(),
                                           db::quote_ident(column))));
    return {};
}

// Brings the native table in line with the new list, comparing the two lists
// by column: the column of a field renamed only in letter case (Title to
// title) is the same column and keeps its values.
Result<void> change_columns(db::Connection& connection, const NativeTable& table,
                            const FieldDefinitions& old_fields, const FieldDefinitions& new_fields) {
    auto existing = TRY(query_builder::table_columns(connection, table));
    auto old_by_column = fields_by_column(old_fields);
    for (const auto& [column, field] : fields_by_column(new_fields)) {
        auto old_field = old_by_column.find(column);
        if (!existing.contains(column)) {
            TRY(add_column(connection, table, *field));
        } else if (old_field != old_by_column.end()) {
            TRY(refit_column(connection, table, column, *old_field->second, *field));
        }
    }
    for (const auto& column : ddl_builder::columns_to_drop(old_fields, new_fields)) {
        const auto* field = old_by_column.contains(column) ? old_by_column.at(column) : nullptr;
        TRY(drop_column(connection, table, column, field ? field->name : column));
    }
    return {};
}

struct PreparedDefinitions {
    nlohmann::json stored;  // as it goes into the column
    FieldDefinitions fields;
};

Result<std::optional<PreparedDefinitions>> prepare_definitions(
    const models::UpdateEntityTypeRequest& request) {
    if (!request.field_definitions) return std::optional<PreparedDefinitions>();
    auto stored = dedupe_field_definitions(*request.field_definitions);
    auto fields = TRY(checked_field_definitions(stored));
    return std::optional<PreparedDefinitions>(PreparedDefinitions{std::move(stored), std::move(fields)});
}

// Every statement of an update, on the caller's transaction; the caller
// commits.
Result<EntityType> update_on(db::Tx& tx, UserId user, EntityTypeId entity_type,
                             const models::UpdateEntityTypeRequest& request,
                             const std::optional<PreparedDefinitions>& definitions) {
    auto old_type = TRY(lock_entity_type_for_update(tx, user, entity_type));
    if (request.primary_geo_field || request.validity_window)
        TRY(check_settings(request,
                           definitions ? definitions->fields : models::entity_type::parse_field_definitions_or_empty(old_type.field_definitions)));
    if (definitions && old_type.table_name) TRY(check_distinct_columns(definitions->fields));
    if (definitions) TRY(check_references_owned(tx.connection(), user, definitions->fields));
    TRY(check_group_owned(tx.connection(), user, request.group_id));

    auto updated = TRY(run_update_statement(tx.connection(), user, entity_type, request,
                                            definitions ? std::optional(definitions->stored) : std::nullopt));
    if (!updated) return std::unexpected(not_found());
    if (definitions && updated->table_name) {
        auto table = TRY(NativeTable::from_stored(*updated->table_name));
        TRY(change_columns(tx.connection(), table, models::entity_type::parse_field_definitions_or_empty(old_type.field_definitions),
                           definitions->fields));
    }
    TRY(record_type_change(tx.connection(), entity_type, user, "update", type_snapshot(*updated)));
    return std::move(*updated);
}

Result<EntityType> update_in_transaction(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const models::UpdateEntityTypeRequest& request,
                                         const std::optional<PreparedDefinitions>& definitions) {
    auto tx = TRY(pool.transaction());
    auto updated = TRY(update_on(tx, user, entity_type, request, definitions));
    TRY(tx.commit());
    return updated;
}

// --- adding a field ------------------------------------------------------------

bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                     [&](char a, char b) { return lower(a) == lower(b); });
}

Result<void> add_native_column(db::Connection& connection, const NativeTable& table,
                               const FieldDefinition& field, const UserId& user) {
    auto statement = TRY(ddl_builder::column_definition(table, field));
    if (auto added = run_in_savepoint(connection, statement); !added)
        return std::unexpected(AppError::bad_request(
            fmt::format("Postgres rejected ALTER TABLE for column '{}': {}", field.name,
                        column_failure_cause(connection, table, added.error()))));
    if (!is_reference_field(field)) return {};

    auto target =
        TRY(connection.query_opt("SELECT table_name FROM custom_entity_types WHERE entity_type_id = $1 AND "
                                 "user_id = $2 AND table_name IS "
                                 "NOT NULL",
                                 *field.reference_entity_type_id, user.value));
    if (!target) return {};
    auto target_table = NativeTable::from_stored(TRY(target->text("table_name")));
    if (!target_table) return {};
    std::map<Uuid, NativeTable> targets{{*field.reference_entity_type_id, *target_table}};
    for (const auto& constraint : ddl_builder::add_constraint_sql(table, {field}, targets)) {
        if (auto added_key = run_in_savepoint(connection, constraint); !added_key)
            return std::unexpected(
                AppError::bad_request(fmt::format("Postgres rejected FK constraint for column '{}': {}",
                                                  field.name, added_key.error().message())));
    }
    return {};
}

Result<EntityType> add_field_in_transaction(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                            const FieldDefinition& field) {
    auto tx = TRY(pool.transaction());
    auto type = TRY(lock_entity_type_for_update(tx, user, entity_type));
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields)
        return std::unexpected(AppError::bad_request(
            fmt::format("The stored field definitions of entity type '{}' cannot be read, so no field can be "
                        "added to them: {}",
                        type.name, fields.error().message())));
    TRY(check_field_name_unique(field, *fields));
    TRY(check_references_owned(tx.connection(), user, {field}));
    fields->push_back(field);

    auto row = TRY(tx.connection().query_opt(
        fmt::format(
            "UPDATE custom_entity_types SET field_definitions = $3::jsonb WHERE entity_type_id = $1 AND "
            "user_id = $2 RETURNING {}",
            entity_type_columns()),
        entity_type.value, user.value, models::entity_type::field_definitions_to_json(*fields)));
    if (!row) return std::unexpected(not_found());
    auto updated = TRY(entity_type_from_row(*row));
    if (updated.table_name)
        TRY(add_native_column(tx.connection(), TRY(NativeTable::from_stored(*updated.table_name)), field,
                              user));
    TRY(record_type_change(tx.connection(), entity_type, user, "add_column",
                           {{"field", models::entity_type::to_json_value(field)}}));
    TRY(tx.commit());
    return updated;
}

// --- deleting ------------------------------------------------------------------

// A failed drop leaves the table behind with a WARN line; the type's removal
// stands.
void drop_native_table(db::Connection& connection, const std::string& table_name) {
    auto table = NativeTable::from_stored(table_name);
    if (!table) {
        log::warn(kLogTarget, "DROP TABLE failed for {}: {}", table_name, table.error().message());
        return;
    }
    if (auto dropped = run_in_savepoint(connection, ddl_builder::drop_table_sql(*table)); !dropped) {
        log::warn(kLogTarget, "DROP TABLE failed for {}: {}", table_name, dropped.error().message());
        return;
    }
    log::info(kLogTarget, "Dropped native table {}", table_name);
}

Result<EntityType> delete_in_transaction(const db::Pool& pool, UserId user, EntityTypeId entity_type) {
    auto tx = TRY(pool.transaction());
    auto type = TRY(lock_entity_type_for_update(tx, user, entity_type));
    auto deleted = TRY(
        tx.connection().execute("DELETE FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2",
                                entity_type.value, user.value));
    if (deleted.affected() == 0) return std::unexpected(not_found());
    if (type.table_name) drop_native_table(tx.connection(), *type.table_name);
    TRY(record_type_change(tx.connection(), entity_type, user, "delete", type_snapshot(type)));
    TRY(tx.commit());
    return type;
}

std::string uuid_array_literal(const std::vector<Uuid>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) texts.push_back(id.to_string());
    return query_builder::text_array_literal(texts);
}

// --- default columns -----------------------------------------------------------

// The values a row lacks among the default columns that have one to fill.
nlohmann::json missing_defaults(const nlohmann::json& data, const FieldDefinitions& defaults,
                                const std::string& created_at, const std::string& now) {
    auto patch = nlohmann::json::object();
    for (const auto& field : defaults) {
        auto value = data.find(field.name);
        if (value != data.end() && !value->is_null()) continue;
        if (field.name == "created_at") {
            patch["created_at"] = created_at;
        } else if (field.name == "updated_at") {
            patch["updated_at"] = now;
        } else if (field.name == "uid") {
            patch["uid"] = Uuid::new_v4().to_string();
        }
    }
    return patch;
}

// --- locks ---------------------------------------------------------------------

constexpr std::chrono::minutes kLockDuration{30};

std::string lock_columns() {
    return "lock_id, entity_type_id, user_id, " + query_builder::timestamp_to_micros("locked_until") +
           " AS locked_until";
}

Result<EntityLock> lock_from_row(const db::Row& row) {
    auto read_id = [&](std::string_view column) -> Result<Uuid> {
        auto text = TRY(row.text(column));
        if (auto id = Uuid::parse(text)) return *id;
        return std::unexpected(AppError::internal(fmt::format("{} of a lock is not a UUID", column)));
    };
    auto until = models::UtcTime(std::chrono::microseconds(TRY(row.int64("locked_until"))));
    return EntityLock{TRY(read_id("lock_id")), TRY(read_id("entity_type_id")), TRY(read_id("user_id")),
                      row_change_history::utc_offset_text(until)};
}

// Expired locks of every type go first; a failure only leaves them for the
// next purge. An expiry equal to now() counts as expired, so a lock is never
// both not live and in the way of a new one.
void purge_expired_locks(db::Connection& connection) {
    if (auto purged = connection.execute("DELETE FROM entity_locks WHERE locked_until <= now()"); !purged)
        log::debug(kLogTarget, "Purging expired entity locks failed: {}", purged.error().message());
}

std::int64_t lock_expiry_micros() {
    auto until = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) +
                 kLockDuration;
    return until.time_since_epoch().count();
}

}  // namespace

// --- updating ------------------------------------------------------------------

Result<EntityType> update_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                      const models::UpdateEntityTypeRequest& request) {
    TRY(models::validate(request));
    auto definitions = TRY(prepare_definitions(request));
    return update_in_transaction(pool, user, entity_type, request, definitions);
}

Result<EntityType> update_entity_type(db::Tx& tx, UserId user, EntityTypeId entity_type,
                                      const models::UpdateEntityTypeRequest& request) {
    TRY(models::validate(request));
    auto definitions = TRY(prepare_definitions(request));
    return update_on(tx, user, entity_type, request, definitions);
}

// --- adding a field ------------------------------------------------------------

Result<void> check_field_name_unique(const FieldDefinition& field, const FieldDefinitions& fields) {
    auto column = ddl_builder::sanitize_column_name(field.name);
    for (const auto& existing : fields) {
        if (equal_ignoring_ascii_case(existing.name, field.name) ||
            ddl_builder::sanitize_column_name(existing.name) == column)
            return std::unexpected(AppError::bad_request(
                fmt::format("Field '{}' already exists on this entity type (collides with '{}').", field.name,
                            existing.name)));
    }
    return {};
}

Result<void> check_new_field_name(const db::Pool& pool, EntityTypeId entity_type, UserId user,
                                  const FieldDefinition& field) {
    auto type = TRY(get_entity_type(pool, user, entity_type));
    return check_field_name_unique(field, models::entity_type::parse_field_definitions_or_empty(type.field_definitions));
}

Result<EntityType> apply_field_definition_change(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                                 const FieldDefinition& field) {
    if (text::trim(field.name).empty())
        return std::unexpected(AppError::bad_request("A field name must not be empty"));
    TRY(stored_text::refuse_nul_json(models::entity_type::to_json_value(field), "field"));
    auto updated = TRY(add_field_in_transaction(pool, user, entity_type, field));
    if (is_reference_field(field)) {
        auto synced = entity_relationship_service::sync_relationships_from_fields(
            pool, user, entity_type, models::entity_type::parse_field_definitions_or_empty(updated.field_definitions));
        if (!synced)
            log::warn(kLogTarget,
                      "sync_relationships_from_fields failed for entity_type {} after adding field '{}': {}",
                      entity_type.value.to_string(), field.name, synced.error().fmt());
    }
    return updated;
}

// --- deleting ------------------------------------------------------------------

Result<void> delete_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type) {
    TRY(delete_in_transaction(pool, user, entity_type));
    return {};
}

Result<std::uint64_t> bulk_delete_entity_types(const db::Pool& pool, UserId user,
                                               const std::vector<Uuid>& ids) {
    if (ids.empty()) return 0;
    auto tx = TRY(pool.transaction());
    auto literal = uuid_array_literal(ids);
    auto tables = TRY(tx.connection().execute(
        "SELECT table_name FROM custom_entity_types WHERE entity_type_id = ANY($1::uuid[]) AND user_id = $2 "
        "AND table_name IS NOT NULL ORDER BY table_name FOR UPDATE",
        literal, user.value));
    auto deleted = TRY(tx.connection().execute(
        "DELETE FROM custom_entity_types WHERE entity_type_id = ANY($1::uuid[]) AND user_id = $2", literal,
        user.value));
    for (const auto& row : tables.rows()) drop_native_table(tx.connection(), TRY(row.text(0)));
    TRY(tx.commit());
    return static_cast<std::uint64_t>(deleted.affected());
}

// --- default columns -----------------------------------------------------------

Result<std::uint64_t> backfill_default_columns(const db::Pool& pool, UserId user, EntityTypeId entity_type) {
    auto type = TRY(get_entity_type_or_not_found(pool, entity_type, user));
    FieldDefinitions defaults;
    for (auto& field : models::entity_type::parse_field_definitions_or_empty(type.field_definitions))
        if (is_default_column(field)) defaults.push_back(std::move(field));
    if (defaults.empty()) return 0;

    auto connection = TRY(pool.acquire());
    auto rows =
        TRY(connection->execute("SELECT row_id, data, " + query_builder::timestamp_to_micros("created_at") +
                                    " AS created_at FROM custom_entity_rows WHERE entity_type_id = $1 AND "
                                    "user_id = $2 ORDER BY created_at",
                                entity_type.value, user.value));
    auto now = row_change_history::utc_offset_text(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    std::uint64_t updated = 0;
    for (const auto& row : rows.rows()) {
        auto data = TRY(row.json("data"));
        if (!data.is_object()) continue;
        auto created_at = models::UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
        auto patch = missing_defaults(data, defaults, row_change_history::utc_offset_text(created_at), now);
        if (patch.empty()) continue;
        // Only keys that are still missing when the row is written take the
        // filled value: a value written meanwhile stays.
        auto written = TRY(connection->execute(
            "UPDATE custom_entity_rows SET data = data || (SELECT jsonb_object_agg(p.key, p.value) "
            "FROM jsonb_each($1::jsonb) p WHERE COALESCE(data -> p.key, 'null'::jsonb) = 'null'::jsonb) "
            "WHERE row_id = $2 AND user_id = $3 AND jsonb_typeof(data) = 'object' AND EXISTS (SELECT 1 "
            "FROM jsonb_each($1::jsonb) p WHERE COALESCE(data -> p.key, 'null'::jsonb) = 'null'::jsonb)",
            patch, TRY(row.text("row_id")), user.value));
        updated += static_cast<std::uint64_t>(written.affected());
    }
    return updated;
}

// --- locks ---------------------------------------------------------------------

Result<EntityLockStatus> get_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type) {
    TRY(get_entity_type(pool, owner, entity_type));
    auto connection = TRY(pool.acquire());
    purge_expired_locks(*connection);
    auto row = TRY(connection->query_opt(
        "SELECT " + lock_columns() + " FROM entity_locks WHERE entity_type_id = $1 AND locked_until > now()",
        entity_type.value));
    if (!row) return EntityLockStatus{};
    return EntityLockStatus{true, TRY(lock_from_row(*row))};
}

Result<AcquiredLock> acquire_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type,
                                  const Uuid& holder) {
    TRY(get_entity_type(pool, owner, entity_type));
    auto connection = TRY(pool.acquire());
    purge_expired_locks(*connection);
    // One statement decides: a free type is taken, the holder's live lock is
    // renewed with its id kept, an expired one is taken over under a new id,
    // and another caller's live lock returns no row.
    auto new_lock_id = Uuid::new_v4();
    auto row = TRY(connection->query_opt(
        "INSERT INTO entity_locks AS l (lock_id, entity_type_id, user_id, locked_until) VALUES ($1, $2, "
        "$3, " +
            query_builder::timestamp_from_param(4) +
            ") ON CONFLICT (entity_type_id) DO UPDATE SET "
            "lock_id = CASE WHEN l.user_id = EXCLUDED.user_id AND l.locked_until > now() THEN l.lock_id "
            "ELSE EXCLUDED.lock_id END, "
            "created_at = CASE WHEN l.user_id = EXCLUDED.user_id AND l.locked_until > now() THEN "
            "l.created_at "
            "ELSE now() END, "
            "user_id = EXCLUDED.user_id, locked_until = EXCLUDED.locked_until "
            "WHERE l.user_id = EXCLUDED.user_id OR l.locked_until <= now() RETURNING " +
            lock_columns(),
        new_lock_id, entity_type.value, holder, static_cast<long long>(lock_expiry_micros())));
    if (!row) return std::unexpected(AppError::conflict(std::string(kLockedByAnotherUser)));
    auto lock = TRY(lock_from_row(*row));
    bool is_new = lock.lock_id == new_lock_id;
    return AcquiredLock{std::move(lock), is_new};
}

Result<void> release_lock(const db::Pool& pool, UserId owner, EntityTypeId entity_type, const Uuid& holder,
                          bool is_admin) {
    // An administrator releases others' locks only on types they can see.
    if (is_admin) TRY(get_entity_type(pool, owner, entity_type));
    auto connection = TRY(pool.acquire());
    auto deleted = TRY(connection->execute(
        "DELETE FROM entity_locks WHERE entity_type_id = $1 AND (user_id = $2 OR $3::boolean)",
        entity_type.value, holder, is_admin));
    if (deleted.affected() == 0) return std::unexpected(not_found());
    return {};
}

}  // namespace orvel_backend::services::entity_type_service
