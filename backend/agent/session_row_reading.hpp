#pragma once

// Reading the agent tables' rows by column name. The statements hand arrays
// over as JSON (to_jsonb) and timestamps as microseconds since the epoch, so
// that decoding depends on neither PostgreSQL's array syntax nor the
// session's time zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/connection.hpp"

namespace orvel_backend::agent::row_reading {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// "(extract(epoch FROM c) * 1000000)::int8 AS c"
std::string time_column(std::string_view column);
// "to_jsonb(c) AS c"
std::string list_column(std::string_view column);
// An array parameter bound as a JSON array: "ARRAY(SELECT ... $n::jsonb ...)::type[]",
// keeping the given order; a NULL parameter gives NULL when `is_nullable`, else '{}'.
std::string array_parameter(int position, std::string_view element_type, bool is_nullable);

Result<UtcTime> time(const db::Row& row, std::string_view column);
Result<std::optional<UtcTime>> optional_time(const db::Row& row, std::string_view column);
Result<std::optional<std::int32_t>> optional_int32(const db::Row& row, std::string_view column);
Result<std::optional<bool>> optional_bool(const db::Row& row, std::string_view column);
Result<std::optional<std::vector<Uuid>>> optional_uuid_list(const db::Row& row, std::string_view column);
Result<std::vector<Uuid>> uuid_list(const db::Row& row, std::string_view column);
Result<std::optional<std::vector<std::string>>> optional_text_list(const db::Row& row,
                                                                   std::string_view column);
Result<std::vector<std::string>> text_list(const db::Row& row, std::string_view column);

}  // namespace orvel_backend::agent::row_reading
