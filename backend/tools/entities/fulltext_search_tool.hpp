#pragma once

// fulltext_search: the rows of one entity type, or of every type in the
// session's scope, whose stored text contains a word, newest first, each with
// the fields that hold it.

#include <nlohmann/json.hpp>

#include "tools/entities/tool_support.hpp"

namespace orvel_backend::entity_tools {

ToolResult fulltext_search(nlohmann::json input, const ToolContext& context);

}  // namespace orvel_backend::entity_tools
