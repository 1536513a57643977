#pragma once

// The agent's schema proposals on an existing entity type: add_column,
// rename_column and add_reference_column. The name and rename checks run
// before anything is queued, so a proposal the user sees can be applied;
// with approval required the change waits as a pending entity change,
// otherwise the entity type service applies it at once.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent/tool.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::entity_tools {

namespace tool = agent::tool;

tool::ToolResult execute_add_column(nlohmann::json input, const tool::ToolContext& context);
tool::ToolResult execute_rename_column(nlohmann::json input, const tool::ToolContext& context);
tool::ToolResult execute_add_reference_column(nlohmann::json input, const tool::ToolContext& context);

// The session may change the type's schema: the rule of check_write_target.
std::expected<void, tool::ToolError> check_write_scope(const tool::ToolContext& context,
                                                       const Uuid& entity_type_id);

// The 29 kinds a model may give a new column (not uid, auto_increment or
// rrule), by exact name; otherwise the message listing them.
std::expected<models::FieldType, std::string> parse_field_type(std::string_view name);
// "one_to_one", "one_to_many" or "many_to_many", exactly.
std::expected<std::string, std::string> parse_cardinality(std::string_view name);

// One column of a model's proposal as a field definition, or the message
// naming what is wrong with it.
std::expected<models::FieldDefinition, std::string> column_to_field_definition(const nlohmann::json& column);

}  // namespace orvel_backend::entity_tools
