#pragma once

// The keys of the request that creates a browser connector. Every reader of
// that request (the HTTP body, the agent's proposal and the approved action)
// recognises a key through this one map, so they cannot drift apart.

#include <array>
#include <cstddef>
#include <string_view>

namespace orvel_backend::models::connector_request {

// The request's fields in declaration order; also the columns a created
// connector fills besides its id and owner.
inline constexpr std::array<std::string_view, 9> kFieldNames = {
    "name",          "web_flow",   "recorded_domains", "allow_any_public_origin", "target_entity_type_id",
    "field_mapping", "write_mode", "match_keys",       "cursor_enabled",
};

// The position of anything that is not a field: its value is skipped.
inline constexpr std::size_t kUnknownField = kFieldNames.size();

// The field position of a key (0 to 8), or kUnknownField. Exact bytes: case
// counts and nothing is trimmed.
std::size_t connector_field_from_name(std::string_view key);

}  // namespace orvel_backend::models::connector_request
