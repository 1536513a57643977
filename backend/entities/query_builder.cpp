#include "entities/query_builder.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "entities/ddl_builder.hpp"

namespace orvel_backend::services::query_builder {
namespace {

using models::FieldDefinition;
using models::entity_type::is_default_column;
using models::entity_type::is_reference_field;

using Json = nlohmann::json;

// How a field's column is read back: which column types qualify, the SQL
// expression that reads it, and how its text becomes JSON.
enum class ReadAs { Text, Uuid, Float, Integer, Decimal, Boolean, Date, Instant, TimeOfDay, Duration, Json, TextArray, Range, Geo };

ReadAs read_as(FieldType type, bool is_reference) {
    if (is_reference) return ReadAs::Uuid;
    switch (type) {
        case FieldType::Uid:
            return ReadAs::Uuid;
        case FieldType::Number:
        case FieldType::Percentage:
            return ReadAs::Float;
        case FieldType::Integer:
        case FieldType::Rating:
        case FieldType::AutoIncrement:
            return ReadAs::Integer;
        case FieldType::Decimal:
        case FieldType::Currency:
            return ReadAs::Decimal;
        case FieldType::Boolean:
            return ReadAs::Boolean;
        case FieldType::Date:
            return ReadAs::Date;
        case FieldType::Datetime:
            return ReadAs::Instant;
        case FieldType::Time:
            return ReadAs::TimeOfDay;
        case FieldType::Duration:
            return ReadAs::Duration;
        case FieldType::Json:
            return ReadAs::Json;
        case FieldType::MultiSelect:
        case FieldType::Tags:
            return ReadAs::TextArray;
        case FieldType::Range:
            return ReadAs::Range;
        case FieldType::GeoPoint:
        case FieldType::GeoLine:
        case FieldType::GeoPolygon:
            return ReadAs::Geo;
        default:
            return ReadAs::Text;
    }
}

bool column_type_fits(ReadAs read, std::string_view type) {
    auto one_of = [type](std::initializer_list<std::string_view> names) {
        for (auto name : names)
            if (name == type) return true;
        return false;
    };
    switch (read) {
        case ReadAs::Text:
            return one_of({"text", "varchar", "bpchar"});
        case ReadAs::Uuid:
            return type == "uuid";
        case ReadAs::Float:
            return one_of({"float8", "float4", "numeric", "int2", "int4", "int8"});
        case ReadAs::Integer:
            return one_of({"int2", "int4", "int8"});
        case ReadAs::Decimal:
            return one_of({"numeric", "int2", "int4", "int8"});
        case ReadAs::Boolean:
            return type == "bool";
        case ReadAs::Date:
            return type == "date";
        case ReadAs::Instant:
            return type == "timestamptz";
        case ReadAs::TimeOfDay:
            return type == "time";
        case ReadAs::Duration:
            return type == "interval";
        case ReadAs::Json:
            return one_of({"jsonb", "json"});
        case ReadAs::TextArray:
            return one_of({"_text", "_varchar"});
        case ReadAs::Range:
            return type == "numrange";
        case ReadAs::Geo:
            return type == "geometry";
    }
    return false;
}

// Fixed expressions, so that no session setting (DateStyle, IntervalStyle,
// extra_float_digits) changes what a value reads as.
std::string read_expression(ReadAs read, const std::string& column) {
    switch (read) {
        case ReadAs::Uuid:
        case ReadAs::Decimal:
        case ReadAs::Json:
            return fmt::format("{}::text", column);
        case ReadAs::Float:
            return fmt::format("{}::float8", column);
        case ReadAs::Integer:
            return fmt::format("{}::int8", column);
        case ReadAs::Date:
            return fmt::format("CASE WHEN isfinite({0}) THEN to_char({0}, 'YYYY-MM-DD') END", column);
        case ReadAs::Instant:
            return fmt::format("CASE WHEN isfinite({0}) THEN {1} END", column, timestamp_to_micros(column));
        case ReadAs::TimeOfDay:
            return timestamp_to_micros(column);
        case ReadAs::Duration:
            return fmt::format("extract(epoch FROM {})::text", column);
        case ReadAs::TextArray:
            return fmt::format("to_jsonb({})::text", column);
        case ReadAs::Range:
            return fmt::format(
                "CASE WHEN NOT isempty({0}) THEN jsonb_build_object('min', lower({0}), 'max', upper({0}))::text END",
                column);
        case ReadAs::Geo:
            return fmt::format("ST_AsGeoJSON({}, 15)", column);
        case ReadAs::Text:
        case ReadAs::Boolean:
            break;
    }
    return column;
}

// "12:00:00", "12:00:00.120", "12:00:00.123456": a fraction only when it is
// not zero, in 3 digits when whole milliseconds.
std::string fraction_text(std::int64_t micros) {
    if (micros == 0) return {};
    if (micros % 1000 == 0) return fmt::format(".{:03}", micros / 1000);
    return fmt::format(".{:06}", micros);
}

std::string instant_text(std::int64_t micros_since_epoch) {
    UtcTime instant{std::chrono::microseconds(micros_since_epoch)};
    auto days = std::chrono::floor<std::chrono::days>(instant);
    std::chrono::year_month_day date{days};
    auto of_day = (instant - days).count();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       of_day / 3'600'000'000, of_day / 60'000'000 % 60, of_day / 1'000'000 % 60,
                       fraction_text(of_day % 1'000'000));
}

std::string time_of_day_text(std::int64_t micros) {
    return fmt::format("{:02}:{:02}:{:02}{}", micros / 3'600'000'000, micros / 60'000'000 % 60,
                       micros / 1'000'000 % 60, fraction_text(micros % 1'000'000));
}

// An interval's seconds as the server writes them ("5400.000000", "-90.5")
// in the duration form "H:MM:SS".
std::optional<std::string> duration_text(std::string_view seconds_text) {
    bool is_negative = seconds_text.starts_with('-');
    if (is_negative) seconds_text.remove_prefix(1);
    auto point = seconds_text.find('.');
    auto whole_text = seconds_text.substr(0, point);
    std::int64_t seconds = 0;
    auto [end, status] = std::from_chars(whole_text.data(), whole_text.data() + whole_text.size(), seconds);
    if (status != std::errc() || end != whole_text.data() + whole_text.size()) return std::nullopt;
    std::int64_t micros = 0;
    if (point != std::string_view::npos) {
        auto digits = seconds_text.substr(point + 1);
        for (std::size_t index = 0; index < 6; ++index) {
            char digit = index < digits.size() ? digits[index] : '0';
            if (digit < '0' || digit > '9') return std::nullopt;
            micros = micros * 10 + (digit - '0');
        }
    }
    return fmt::format("{}{}:{:02}:{:02}{}", is_negative && (seconds || micros) ? "-" : "", seconds / 3600,
                       seconds / 60 % 60, seconds % 60, fraction_text(micros));
}

std::optional<Json> parse_json(std::string_view text) {
    auto value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// A GeoJSON Point becomes {lat, lng}; other geometries stay GeoJSON.
Json geo_point_from_geojson(Json geometry) {
    if (!geometry.is_object() || geometry.value("type", "") != "Point") return geometry;
    const auto& coordinates = geometry["coordinates"];
    if (!coordinates.is_array() || coordinates.size() < 2) return geometry;
    return Json{{"lat", coordinates[1]}, {"lng", coordinates[0]}};
}

// A number in the shortest text that reads back to the same value; whole
// numbers without a fraction (52.0 gives 52).
std::string number_text(const Json& number) {
    if (number.is_number_integer()) return number.dump();
    return fmt::format("{}", number.get<double>());
}

struct PlannedColumn {
    const FieldDefinition* field;
    std::string column;  // quoted
};

// The fields that have a column of their own, in list order.
std::vector<PlannedColumn> column_plan(const FieldDefinitions& fields) {
    std::vector<PlannedColumn> plan;
    for (const auto& field : fields) {
        if (is_default_column(field)) continue;
        auto column = ddl_builder::sanitize_column_name(field.name);
        if (column.empty()) continue;
        plan.push_back({&field, db::quote_ident(column)});
    }
    return plan;
}

AppError native_error(std::string_view verb, const NativeTable& table, const AppError& error) {
    // A value refused before it reached the server (a NUL the connection
    // will not send) is already the caller's mistake, told as such.
    if (error.kind() == error::ErrorKind::BadRequest) return error;
    auto message = fmt::format("Native {} failed on {}: {}", verb, table.name(), error.message());
    // A value the server refused (SQLSTATE classes 22 and 23) keeps its code
    // and constraint, so that the row service can answer it as the caller's
    // mistake; every other failure is the storage's own.
    if (const auto* cause = error.db_error();
        cause && (cause->sqlstate.starts_with("22") || cause->sqlstate.starts_with("23")))
        return AppError::database({std::move(message), cause->sqlstate, cause->constraint});
    return AppError::internal(std::move(message));
}

// A native row that cannot be read is the storage's own failure.
Result<Uuid> required_uuid(const db::Row& row, std::string_view column) {
    auto uuid = row.uuid(column);
    if (!uuid) return std::unexpected(AppError::internal(uuid.error().message()));
    return *uuid;
}

Result<UtcTime> required_time(const db::Row& row, std::string_view column) {
    auto micros = row.int64(column);
    if (!micros) return std::unexpected(AppError::internal(micros.error().message()));
    return UtcTime(std::chrono::microseconds(*micros));
}

// The columns, placeholders and values of an INSERT, after the fixed
// user_id, source and field_metadata (and document, when given).
struct InsertStatement {
    std::string sql;
    std::vector<db::Param> params;
};

Result<InsertStatement> build_insert(const NativeTable& table, const Uuid& user_id,
                                     const FieldDefinitions& fields, const NativeRowInsert& insert) {
    std::vector<std::string> columns = {"user_id", "source", "field_metadata"};
    std::vector<std::string> placeholders = {"$1", "$2", "$3::jsonb"};
    const auto& metadata = insert.field_metadata.is_object() ? insert.field_metadata : Json::object();
    std::vector<db::Param> params = {db::to_param(user_id), db::to_param(insert.source),
                                     db::to_param(metadata)};
    if (insert.document) {
        columns.emplace_back("document");
        placeholders.push_back(fmt::format("${}", params.size() + 1));
        params.push_back(db::to_param(*insert.document));
    }
    if (insert.data.is_object()) {
        for (const auto& [field, column] : column_plan(fields)) {
            auto value = insert.data.find(field->name);
            if (value == insert.data.end() || value->is_null()) continue;
            bool is_reference = is_reference_field(*field);
            columns.push_back(column);
            placeholders.push_back(
                placeholder_for(field->field_type, is_reference, static_cast<int>(params.size() + 1)));
            params.push_back(
                TRY(bind_column_value(field->name, field->field_type,
                                      json_to_column_value(field->field_type, *value, is_reference))));
        }
    }
    return InsertStatement{fmt::format("INSERT INTO {} ({}) VALUES ({})", table.name(),
                                       fmt::join(columns, ", "), fmt::join(placeholders, ", ")),
                           std::move(params)};
}

Result<std::string> select_list_of(db::Connection& connection, const NativeTable& table,
                                   const FieldDefinitions& fields, std::string_view verb) {
    auto columns = table_columns(connection, table);
    if (!columns) return std::unexpected(native_error(verb, table, columns.error()));
    return native_select_list(fields, *columns);
}

}  // namespace

Json json_to_column_value(FieldType type, const Json& value, bool is_reference) {
    if (is_reference) {
        if (!value.is_array()) return value;
        return value.empty() ? Json() : value.front();
    }
    if (type == FieldType::GeoPoint && value.is_object()) {
        // The short member wins when present, even when it is not a number.
        auto member = [&value](const char* short_name, const char* long_name) -> const Json* {
            if (auto found = value.find(short_name); found != value.end()) return &*found;
            if (auto found = value.find(long_name); found != value.end()) return &*found;
            return nullptr;
        };
        const Json* lat = member("lat", "latitude");
        const Json* lng = member("lng", "longitude");
        if (lat && lng && lat->is_number() && lng->is_number())
            return Json{{"type", "Point"}, {"coordinates", Json::array({*lng, *lat})}};
        return value;
    }
    if (type == FieldType::Range && value.is_object()) {
        auto min = value.find("min"), max = value.find("max");
        if (min != value.end() && max != value.end() && min->is_number() && max->is_number())
            return fmt::format("[{},{}]", number_text(*min), number_text(*max));
    }
    return value;
}

std::string text_array_literal(const std::vector<std::string>& elements) {
    std::string literal = "{";
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if (index > 0) literal += ',';
        literal += '"';
        for (char c : elements[index]) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

Result<db::Param> bind_column_value(std::string_view field_name, FieldType type, const Json& value) {
    if (value.is_null()) return db::to_param(nullptr);
    // Checked once for the whole value: its JSON text would carry a NUL as
    // the escape \u0000, which a JSONB column refuses and a text column
    // would keep as six other characters.
    TRY(stored_text::refuse_nul_json(value, field_name));
    auto compact = [](const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (type == FieldType::MultiSelect || type == FieldType::Tags) {
        std::vector<std::string> elements;
        if (value.is_string()) {
            elements.push_back(value.get_ref<const std::string&>());
        } else if (value.is_array()) {
            for (std::size_t index = 0; index < value.size(); ++index) {
                const auto& element = value[index];
                if (!element.is_string())
                    return std::unexpected(AppError::bad_request(
                        fmt::format("Field '{}[{}]' is a JSON {}, but the field's list holds only texts",
                                    field_name, index, element.type_name())));
                elements.push_back(element.get_ref<const std::string&>());
            }
        } else {
            elements.push_back(compact(value));
        }
        return db::to_param(text_array_literal(elements));
    }
    if (type == FieldType::Json) return db::to_param(compact(value));
    switch (value.type()) {
        case Json::value_t::boolean:
            return db::to_param(value.get<bool>());
        case Json::value_t::number_integer:
            return db::to_param(static_cast<long long>(value.get<std::int64_t>()));
        case Json::value_t::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return db::to_param(static_cast<long long>(number));
            return db::to_param(static_cast<double>(number));
        }
        case Json::value_t::number_float:
            return db::to_param(value.get<double>());
        case Json::value_t::string:
            return db::to_param(value.get_ref<const std::string&>());
        default:
            return db::to_param(compact(value));
    }
}

std::string placeholder_for(FieldType type, bool is_reference, int number) {
    auto placeholder = fmt::format("${}", number);
    if (is_reference) return placeholder + "::uuid";
    switch (type) {
        case FieldType::Date:
            return placeholder + "::date";
        case FieldType::Datetime:
            return placeholder + "::timestamptz";
        case FieldType::Uid:
            return placeholder + "::uuid";
        case FieldType::Integer:
        case FieldType::Rating:
            return placeholder + "::int";
        case FieldType::Decimal:
        case FieldType::Currency:
            return placeholder + "::numeric";
        case FieldType::Json:
            return placeholder + "::jsonb";
        case FieldType::Duration:
            return placeholder + "::interval";
        case FieldType::Time:
            return placeholder + "::time";
        case FieldType::Range:
            return placeholder + "::numrange";
        case FieldType::MultiSelect:
        case FieldType::Tags:
            return placeholder + "::text[]";
        case FieldType::GeoPoint:
        case FieldType::GeoLine:
        case FieldType::GeoPolygon:
            return fmt::format("ST_SetSRID(ST_GeomFromGeoJSON({}::text), 4326)", placeholder);
        default:
            return placeholder;
    }
}

VersionGuard version_guard(std::string_view table, int param) {
    // The caller's copy of the version may have lost its microseconds (a
    // browser keeps milliseconds), so it matches within a millisecond; a
    // wider window would let a second stale writer through after a quick
    // first one. The row itself must keep the exact version seen.
    return {fmt::format("WITH seen AS (SELECT updated_at AS seen_updated_at FROM {} WHERE row_id = $1 AND user_id = $2) ",
                        table),
            " FROM seen",
            fmt::format(" AND {}.updated_at = seen.seen_updated_at AND abs(extract(epoch FROM seen.seen_updated_at - {})) "
                        "< 0.001",
                        table, timestamp_from_param(param))};
}

std::string timestamp_from_param(int number) {
    return fmt::format("('epoch'::timestamptz + ${}::int8 * interval '1 microsecond')", number);
}

std::string timestamp_to_micros(std::string_view expression) {
    return fmt::format("(extract(epoch FROM {}) * 1000000)::int8", expression);
}

Result<TableColumns> table_columns(db::Connection& connection, const NativeTable& table) {
    auto result = TRY(connection.execute(
        "SELECT a.attname::text AS column_name, t.typname::text AS type_name "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped",
        table.name()));
    TableColumns columns;
    for (const auto& row : result.rows()) columns.emplace(TRY(row.text("column_name")), TRY(row.text("type_name")));
    return columns;
}

std::string native_select_list(const FieldDefinitions& fields, const TableColumns& columns) {
    std::vector<std::string> items = {"row_id::text AS row_id",
                                      "user_id::text AS user_id",
                                      "source",
                                      "field_metadata::text AS field_metadata",
                                      "document",
                                      timestamp_to_micros("created_at") + " AS created_at",
                                      timestamp_to_micros("updated_at") + " AS updated_at"};
    for (const auto& field : fields) {
        auto column = ddl_builder::sanitize_column_name(field.name);
        auto type = columns.find(column);
        if (column.empty() || type == columns.end()) continue;
        auto read = read_as(field.field_type, is_reference_field(field));
        if (!column_type_fits(read, type->second)) continue;
        auto quoted = db::quote_ident(column);
        items.push_back(fmt::format("{} AS {}", read_expression(read, quoted), quoted));
    }
    return fmt::format("{}", fmt::join(items, ", "));
}

Json column_to_json(const db::Row& row, std::string_view column, FieldType type, bool is_reference) {
    auto index = row.column_index(column);
    if (!index || row.is_null(*index)) return Json();
    auto text = row.text(*index);
    if (!text) return Json();
    switch (read_as(type, is_reference)) {
        case ReadAs::Text:
        case ReadAs::Uuid:
        case ReadAs::Decimal:
        case ReadAs::Date:
            return *text;
        case ReadAs::Float: {
            auto number = row.float64(column);
            if (!number || !std::isfinite(*number)) return Json();
            return *number;
        }
        case ReadAs::Integer: {
            auto number = row.int64(*index);
            return number ? Json(*number) : Json();
        }
        case ReadAs::Boolean: {
            auto flag = row.boolean(column);
            return flag ? Json(*flag) : Json();
        }
        case ReadAs::Instant: {
            auto micros = row.int64(*index);
            return micros ? Json(instant_text(*micros)) : Json();
        }
        case ReadAs::TimeOfDay: {
            auto micros = row.int64(*index);
            return micros ? Json(time_of_day_text(*micros)) : Json();
        }
        case ReadAs::Duration: {
            auto duration = duration_text(*text);
            return duration ? Json(*duration) : Json();
        }
        case ReadAs::Json:
        case ReadAs::TextArray:
        case ReadAs::Range:
            return parse_json(*text).value_or(Json());
        case ReadAs::Geo: {
            auto geometry = parse_json(*text);
            if (!geometry) return Json();
            return type == FieldType::GeoPoint ? geo_point_from_geojson(std::move(*geometry)) : *geometry;
        }
    }
    return Json();
}

Json native_row_data(const db::Row& row, const FieldDefinitions& fields) {
    Json data = Json::object();
    for (const auto& field : fields)
        data[field.name] = column_to_json(row, ddl_builder::sanitize_column_name(field.name), field.field_type,
                                          is_reference_field(field));
    return data;
}

Result<EntityRow> native_row_to_entity_row(const db::Row& row, const Uuid& entity_type_id,
                                           const FieldDefinitions& fields) {
    EntityRow entity_row;
    entity_row.row_id = TRY(required_uuid(row, "row_id"));
    entity_row.user_id = TRY(required_uuid(row, "user_id"));
    auto source = row.opt_text("source");
    entity_row.source = source && *source ? **source : "user";
    entity_row.created_at = TRY(required_time(row, "created_at"));
    entity_row.updated_at = TRY(required_time(row, "updated_at"));
    auto metadata = row.json("field_metadata");
    entity_row.field_metadata = metadata && metadata->is_object() ? *metadata : Json::object();
    auto document = row.opt_text("document");
    if (document) entity_row.document = *document;
    entity_row.entity_type_id = entity_type_id;
    auto data = native_row_data(row, fields);
    for (auto& [name, value] : data.items())
        if (!value.is_null()) entity_row.data[name] = std::move(value);
    return entity_row;
}

Result<EntityRow> native_get_row(db::Connection& connection, const NativeTable& table, const Uuid& entity_type_id,
                                 const Uuid& user_id, const Uuid& row_id, const FieldDefinitions& fields) {
    auto select = TRY(select_list_of(connection, table, fields, "SELECT"));
    auto row = connection.query_opt(
        fmt::format("SELECT {} FROM {} WHERE row_id = $1 AND user_id = $2", select, table.name()), row_id, user_id);
    if (!row) return std::unexpected(native_error("SELECT", table, row.error()));
    if (!*row) return std::unexpected(AppError::not_found("not found"));
    return native_row_to_entity_row(**row, entity_type_id, fields);
}

Result<std::vector<EntityRow>> native_list_rows(db::Connection& connection, const NativeTable& table,
                                                const Uuid& entity_type_id, const Uuid& user_id,
                                                const FieldDefinitions& fields, const Page& page) {
    auto select = TRY(select_list_of(connection, table, fields, "SELECT"));
    // The page is cut from the bare rows first and only its rows are turned
    // into output values: computing the read expressions for every row
    // before the sort costs several times the page itself. The sort is
    // qualified, so that it uses the columns and not the output expressions
    // of the same names.
    std::string window;
    std::vector<db::Param> params = {db::to_param(user_id)};
    if (page.limit) {
        window = " LIMIT $2 OFFSET $3";
        params.push_back(db::to_param(static_cast<long long>(*page.limit)));
        params.push_back(db::to_param(static_cast<long long>(page.offset)));
    } else if (page.offset > 0) {
        window = " OFFSET $2";
        params.push_back(db::to_param(static_cast<long long>(page.offset)));
    }
    auto sql = fmt::format(
        "SELECT {0} FROM (SELECT * FROM {1} WHERE user_id = $1 ORDER BY created_at DESC, row_id{2}) AS {1} "
        "ORDER BY {1}.created_at DESC, {1}.row_id",
        select, table.name(), window);
    auto result = connection.execute_params(sql, params);
    if (!result) return std::unexpected(native_error("SELECT", table, result.error()));
    std::vector<EntityRow> rows;
    rows.reserve(static_cast<std::size_t>(result->size()));
    for (const auto& row : result->rows()) rows.push_back(TRY(native_row_to_entity_row(row, entity_type_id, fields)));
    return rows;
}

Result<std::int64_t> native_count_rows(db::Connection& connection, const NativeTable& table, const Uuid& user_id) {
    auto row = connection.query_one(fmt::format("SELECT COUNT(*) AS count FROM {} WHERE user_id = $1", table.name()),
                                    user_id);
    if (!row) return std::unexpected(native_error("COUNT", table, row.error()));
    auto count = row->int64("count");
    if (!count) return std::unexpected(native_error("COUNT", table, count.error()));
    return *count;
}

Result<EntityRow> native_update_row(db::Connection& connection, const NativeTable& table,
                                    const Uuid& entity_type_id, const Uuid& user_id, const Uuid& row_id,
                                    const FieldDefinitions& fields, const NativeRowUpdate& update) {
    auto select = TRY(select_list_of(connection, table, fields, "UPDATE"));
    const auto& metadata = update.field_metadata.is_object() ? update.field_metadata : Json::object();
    std::vector<std::string> assignments = {"field_metadata = field_metadata || $3::jsonb"};
    std::vector<db::Param> params = {db::to_param(row_id), db::to_param(user_id), db::to_param(metadata)};
    auto next = [&params] { return static_cast<int>(params.size() + 1); };
    if (update.document) {
        assignments.push_back(fmt::format("document = COALESCE(${}, document)", next()));
        params.push_back(db::to_param(*update.document));
    }
    if (update.data.is_object()) {
        for (const auto& [field, column] : column_plan(fields)) {
            auto value = update.data.find(field->name);
            if (value == update.data.end()) continue;
            bool is_reference = is_reference_field(*field);
            assignments.push_back(
                fmt::format("{} = {}", column, placeholder_for(field->field_type, is_reference, next())));
            params.push_back(
                TRY(bind_column_value(field->name, field->field_type,
                                      json_to_column_value(field->field_type, *value, is_reference))));
        }
    }
    VersionGuard guard;
    if (update.expected_updated_at) {
        guard = version_guard(table.name(), next());
        params.push_back(db::to_param(static_cast<long long>(update.expected_updated_at->time_since_epoch().count())));
    }
    auto sql = fmt::format("{}UPDATE {} SET {}{} WHERE {}.row_id = $1 AND {}.user_id = $2{} RETURNING {}", guard.with,
                           table.name(), fmt::join(assignments, ", "), guard.from, table.name(), table.name(),
                           guard.where, select);
    auto result = connection.execute_params(sql, params);
    if (!result) return std::unexpected(native_error("UPDATE", table, result.error()));
    if (result->empty()) return std::unexpected(AppError::not_found("not found"));
    return native_row_to_entity_row(result->row(0), entity_type_id, fields);
}

Result<std::int64_t> native_delete_row(db::Connection& connection, const NativeTable& table, const Uuid& user_id,
                                       const Uuid& row_id) {
    auto result = connection.execute(fmt::format("DELETE FROM {} WHERE row_id = $1 AND user_id = $2", table.name()),
                                     row_id, user_id);
    if (!result) return std::unexpected(native_error("DELETE", table, result.error()));
    return result->affected();
}

Result<EntityRow> native_insert_row(db::Connection& connection, const NativeTable& table,
                                    const Uuid& entity_type_id, const Uuid& user_id, const FieldDefinitions& fields,
                                    const NativeRowInsert& insert) {
    auto select = TRY(select_list_of(connection, table, fields, "INSERT"));
    auto statement = TRY(build_insert(table, user_id, fields, insert));
    auto result = connection.execute_params(fmt::format("{} RETURNING {}", statement.sql, select), statement.params);
    if (!result) return std::unexpected(native_error("INSERT", table, result.error()));
    if (result->empty()) return std::unexpected(native_error("INSERT", table, AppError::internal("no row returned")));
    return native_row_to_entity_row(result->row(0), entity_type_id, fields);
}

Result<void> native_insert_row_in_tx(db::Connection& connection, const NativeTable& table, const Uuid& user_id,
                                     const FieldDefinitions& fields, const NativeRowInsert& insert) {
    auto statement = TRY(build_insert(table, user_id, fields, insert));
    auto result = connection.execute_params(statement.sql, statement.params);
    if (!result) return std::unexpected(native_error("INSERT", table, result.error()));
    return {};
}

}  // namespace orvel_backend::services::query_builder
