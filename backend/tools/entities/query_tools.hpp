#pragma once

// The tools that query and aggregate the rows of one entity type by the
// model's own filter, sort and aggregate texts (query_rows, aggregate), and
// the one that reads the user's named aggregates (get_named_aggregates).

#include <nlohmann/json.hpp>

#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {

ToolResult query_rows(nlohmann::json input, const ToolContext& context);
ToolResult aggregate(nlohmann::json input, const ToolContext& context);
ToolResult get_named_aggregates(nlohmann::json input, const ToolContext& context);

// The refusals the model's query texts meet before they are parsed: a
// data-changing keyword (with its trailing blank) or ";" anywhere, also
// inside quoted values.
bool has_refused_query_rows_keyword(std::string_view text);
bool has_refused_aggregate_keyword(std::string_view text);

}  // namespace orvel_backend::entity_tools
