#pragma once

// The built-in tools as data: name, category, definition, declared effects
// and stash settings. Most of the tools' work arrives with their own areas;
// until then a tool answers the model that it is not available yet, so that
// catalogues, presets and enabled-tool lists already see the whole set.

#include <memory>
#include <string_view>
#include <vector>

#include "agent/tool.hpp"

namespace orvel_backend::agent::builtin_tools {

// In registration order.
std::vector<std::shared_ptr<const tool::Tool>> base_group();
std::vector<std::shared_ptr<const tool::Tool>> local_group();

// The "not available yet" answer of a tool whose work has not landed.
std::string not_available_text(std::string_view name);

}  // namespace orvel_backend::agent::builtin_tools
