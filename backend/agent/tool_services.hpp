#pragma once

// Helpers many tools share, so that every tool answers the same mistakes of
// the model with the same words.

#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/tool.hpp"

namespace orvel_backend::agent::tool {

// The UUID under `key`. A missing or non-text value, a natural-language
// placeholder ("TBD", "<id>", prose) and an unparsable text each get their
// own message telling the model what to do instead.
std::expected<Uuid, ToolError> parse_uuid_arg(const nlohmann::json& input, std::string_view key);

// Whether the text stands in for an id the model did not look up.
bool is_uuid_placeholder(std::string_view value);

// Succeeds only for an entity type of the context's user; another user's type
// answers exactly like a missing one.
std::expected<void, ToolError> check_entity_type_exists(const ToolContext& context,
                                                        const Uuid& entity_type_id);

}  // namespace orvel_backend::agent::tool
