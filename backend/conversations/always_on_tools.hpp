#pragma once

// The tool set a turn or run is built with when its caller restricts it to a
// list of enabled tools. Five tools stay whatever the list says: reading back
// a stored tool result and the four checklist tools.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kAlwaysOnTools[] = {
    "read_tool_result",        "add_checklist_item",  "mark_in_progress",
    "complete_checklist_item", "skip_checklist_item",
};

// The listed names as given (unknown names kept; an empty list is a choice of
// no tools), or with no list every tool of the base registry (the tools that
// are registered only on request stay out); "rag_search" on request; then the
// five always-on tools.
std::set<std::string> with_always_on_tools(const std::optional<std::vector<std::string>>& enabled_tools,
                                           bool include_rag_search);

}  // namespace orvel_backend::routes::agent
