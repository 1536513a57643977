#include "agent/session_row_reading.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace orvel_backend::agent::row_reading {
namespace {

AppError undecodable(std::string_view column, std::string_view expected) {
    return AppError::database({fmt::format("column \"{}\" does not hold {}", column, expected), ""});
}

bool is_null_column(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    return index && row.is_null(*index);
}

Result<std::optional<nlohmann::json>> optional_array(const db::Row& row, std::string_view column) {
    auto value = TRY(row.opt_json(column));
    if (value && !value->is_array()) return std::unexpected(undecodable(column, "an array"));
    return value;
}

}  // namespace

std::string time_column(std::string_view column) {
    return fmt::format("(extract(epoch FROM {0}) * 1000000)::int8 AS {0}", column);
}

std::string list_column(std::string_view column) {
    return fmt::format("to_jsonb({0}) AS {0}", column);
}

std::string array_parameter(int position, std::string_view element_type, bool is_nullable) {
    auto array = fmt::format(
        "ARRAY(SELECT element FROM jsonb_array_elements_text(${0}::jsonb) WITH ORDINALITY AS e(element, "
        "position) "
        "ORDER BY position)::{1}[]",
        position, element_type);
    if (!is_nullable) return array;
    return fmt::format("CASE WHEN ${}::jsonb IS NULL THEN NULL ELSE {} END", position, array);
}

Result<std::optional<UtcTime>> optional_time(const db::Row& row, std::string_view column) {
    if (is_null_column(row, column)) return std::optional<UtcTime>();
    auto micros = TRY(row.int64(column));
    return std::optional<UtcTime>(UtcTime(std::chrono::microseconds(micros)));
}

Result<UtcTime> time(const db::Row& row, std::string_view column) {
    auto value = TRY(optional_time(row, column));
    if (!value) return std::unexpected(undecodable(column, "a timestamp"));
    return *value;
}

Result<std::optional<std::int32_t>> optional_int32(const db::Row& row, std::string_view column) {
    if (is_null_column(row, column)) return std::optional<std::int32_t>();
    return std::optional(TRY(row.int32(column)));
}

Result<std::optional<bool>> optional_bool(const db::Row& row, std::string_view column) {
    if (is_null_column(row, column)) return std::optional<bool>();
    return std::optional(TRY(row.boolean(column)));
}

Result<std::optional<std::vector<Uuid>>> optional_uuid_list(const db::Row& row, std::string_view column) {
    auto array = TRY(optional_array(row, column));
    if (!array) return std::optional<std::vector<Uuid>>();
    std::vector<Uuid> ids;
    for (const auto& element : *array) {
        auto id = element.is_string() ? Uuid::parse(element.get<std::string>()) : std::nullopt;
        if (!id) return std::unexpected(undecodable(column, "a list of UUIDs"));
        ids.push_back(*id);
    }
    return std::optional(std::move(ids));
}

Result<std::vector<Uuid>> uuid_list(const db::Row& row, std::string_view column) {
    return TRY(optional_uuid_list(row, column)).value_or(std::vector<Uuid>());
}

Result<std::optional<std::vector<std::string>>> optional_text_list(const db::Row& row,
                                                                   std::string_view column) {
    auto array = TRY(optional_array(row, column));
    if (!array) return std::optional<std::vector<std::string>>();
    std::vector<std::string> texts;
    for (const auto& element : *array) {
        if (!element.is_string()) return std::unexpected(undecodable(column, "a list of texts"));
        texts.push_back(element.get<std::string>());
    }
    return std::optional(std::move(texts));
}

Result<std::vector<std::string>> text_list(const db::Row& row, std::string_view column) {
    return TRY(optional_text_list(row, column)).value_or(std::vector<std::string>());
}

}  // namespace orvel_backend::agent::row_reading
