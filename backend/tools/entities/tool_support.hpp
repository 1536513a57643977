#pragma once

// What every entity tool shares: the session's entity-type and row scope, the
// lenient readers of optional model arguments, the pretty-printed answer and
// the time text the model reads.

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tool.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::entity_tools {

using agent::tool::ToolContext;
using agent::tool::ToolError;
using agent::tool::ToolOutput;
using agent::tool::ToolResult;

template <class T>
using ToolExpected = std::expected<T, ToolError>;

// The agent session's limits. Both type lists empty: every type of the user;
// input_row_ids absent: every row, present: only those (empty allows none).
struct EntityScope {
    std::vector<Uuid> input_entity_type_ids;
    std::vector<Uuid> output_entity_type_ids;
    std::optional<std::vector<Uuid>> input_row_ids;

    bool is_unrestricted() const { return input_entity_type_ids.empty() && output_entity_type_ids.empty(); }
    bool allows_type(const Uuid& entity_type_id) const;
    bool allows_row(const Uuid& row_id) const;
};

// The scope of the context's session; a call outside any session (a direct
// call, a test) is unrestricted. A session of another user reads as missing.
ToolExpected<EntityScope> load_scope(const ToolContext& context);

// InvalidInput "Entity type {id} is not in the agent's scope. Allowed entity
// types: [..]" listing the read scope only.
ToolExpected<void> check_entity_scope(const EntityScope& scope, const Uuid& entity_type_id);

// parse_uuid_arg, then the scope check, then the existence check: the order
// every single-type tool follows.
ToolExpected<Uuid> scoped_entity_type(const nlohmann::json& input, std::string_view key,
                                      const EntityScope& scope, const ToolContext& context);

// The failed answer of a tool, written where a ToolExpected is returned.
inline std::unexpected<ToolError> fail(ToolError error) {
    return std::unexpected(std::move(error));
}

// Without ASCII white space at either end.
std::string trimmed(std::string_view text);

// A backend failure handed to the model with both prefixes ("Internal
// error: Not found: not found").
ToolError internal_error(const AppError& error);

// A non-negative JSON integer reduced to its low 32 bits; anything else
// (negative, fractional, 5.0, text, absent) is none.
std::optional<std::uint32_t> read_u32(const nlohmann::json& input, std::string_view key);

// An array whose every element is a string; anything else is none.
std::optional<std::vector<std::string>> read_string_list(const nlohmann::json& input, std::string_view key);

// Two spaces per level, keys sorted; the fallback when the value cannot be
// written (invalid UTF-8 in stored text).
std::string pretty(const nlohmann::json& value, std::string_view fallback = "{}");
std::string compact(const nlohmann::json& value, std::string_view fallback = "{}");

// The names of the type's fields that are JSON strings, in stored order.
std::vector<std::string> field_names(const nlohmann::json& field_definitions);

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;
// RFC 3339 in UTC with "+00:00", a fraction only when it is not zero (3 or 6
// digits, the fewest that hold it).
std::string rfc3339(UtcTime time);

}  // namespace orvel_backend::entity_tools
