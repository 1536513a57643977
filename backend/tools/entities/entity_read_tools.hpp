#pragma once

// The tools that read the user's entity types and rows: list_entity_types,
// get_entity_type, get_row, list_rows and search_rows. Each answers the
// model pretty-printed JSON, or a ToolError whose text tells it what to do.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"
#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {

ToolResult list_entity_types(nlohmann::json input, const ToolContext& context);
ToolResult get_entity_type(nlohmann::json input, const ToolContext& context);
ToolResult get_row(nlohmann::json input, const ToolContext& context);
ToolResult list_rows(nlohmann::json input, const ToolContext& context);
ToolResult search_rows(nlohmann::json input, const ToolContext& context);

// One list_entity_types entry per type the scope lets the session see, in
// the order given.
nlohmann::json type_entries(const EntityScope& scope, const std::vector<models::EntityType>& types);

// A row as list_rows shows it: its id and its data, cut to the requested
// columns when there are any and the data is an object.
nlohmann::json row_json(const models::EntityRow& row, const std::optional<std::vector<std::string>>& columns);

}  // namespace orvel_backend::entity_tools
