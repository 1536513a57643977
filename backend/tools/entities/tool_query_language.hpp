#pragma once

// The small SQL-like language in which the model writes the filters, sort
// orders and aggregates of query_rows and aggregate. The texts read like SQL
// ("status = 'active' AND (score)::numeric > 3", "created_at DESC",
// "AVG((data->>'score')::numeric)"), but they are parsed, never spliced: every
// field name must be a field of the type (or row_id, created_at, updated_at)
// and becomes the storage's own expression for it, and every literal becomes
// a bound parameter. A text outside the language is a BadRequest naming what
// was not understood.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "entities/row_filter.hpp"

namespace orvel_backend::entity_tools::query_language {

using services::row_filter::RowSource;

// A condition, or none for an empty (all-blank) text.
Result<std::optional<std::string>> compile_where(std::string_view text, RowSource& source);

// Sort keys separated by commas: a field (optionally cast), then ASC or DESC
// and NULLS FIRST or NULLS LAST.
Result<std::string> compile_order_by(std::string_view text, RowSource& source);

// One aggregate: COUNT, SUM, AVG, MIN or MAX of * (COUNT only) or of a field,
// optionally DISTINCT, optionally followed by FILTER (WHERE condition).
Result<std::string> compile_aggregation(std::string_view text, RowSource& source);

// The value expression (as text) of a field named as the model names it: a
// bare or double-quoted name, or data->>'name'.
Result<std::string> compile_group_field(std::string_view text, RowSource& source);

}  // namespace orvel_backend::entity_tools::query_language
