#pragma once

// Where the areas above the agent plug in the work of their tools. The
// built-in catalogue (names, definitions, effects, stash settings) lives in
// the agent area, but the agent area cannot link the areas whose data the
// tools touch; each of those registers its executors once at start-up, and a
// built-in tool without one answers that it is not available yet.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tool.hpp"

namespace orvel_backend::agent::tool_implementations {

using Executor = std::function<tool::ToolResult(nlohmann::json input, const tool::ToolContext& context)>;

// Replaces an earlier executor of the same name. Meant for start-up, before
// any turn runs; later calls are safe but a running turn may miss them.
void provide(std::string name, Executor executor);

// The executor registered for a tool name, if any.
std::optional<Executor> find(std::string_view name);

// The notice a stashed result of the tool leaves in the conversation, for
// tools that summarise their own results instead of giving only the size.
using StashSummary = std::function<std::string(std::string_view body)>;
void provide_stash_summary(std::string name, StashSummary summary);
std::optional<StashSummary> find_stash_summary(std::string_view name);

}  // namespace orvel_backend::agent::tool_implementations
