#include "conversations/always_on_tools.hpp"

#include "agent/registry.hpp"

namespace orvel_backend::routes::agent {

std::set<std::string> with_always_on_tools(const std::optional<std::vector<std::string>>& enabled_tools,
                                           bool include_rag_search) {
    std::set<std::string> names = enabled_tools
                                      ? std::set<std::string>(enabled_tools->begin(), enabled_tools->end())
                                      : orvel_backend::agent::registry::new_tool_registry().name_set();
    if (include_rag_search) names.emplace("rag_search");
    for (auto name : kAlwaysOnTools) names.emplace(name);
    return names;
}

}  // namespace orvel_backend::routes::agent
