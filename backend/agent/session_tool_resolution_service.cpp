#include "agent/session_tool_resolution_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "agent/tool_preset_service.hpp"
#include "agent/user_agent_defaults_service.hpp"

namespace orvel_backend::services::session_tool_resolution_service {

namespace defaults = user_agent_defaults_service;
namespace presets = tool_preset_service;

Result<ResolvedTools> resolve_enabled_tools(const db::Pool& pool, UserId user,
                                            const std::optional<std::vector<std::string>>& explicit_tools,
                                            const std::optional<Uuid>& preset_id,
                                            const agent::registry::CataloguePairs& pairs) {
    if (explicit_tools) {
        TRY(check_explicit_tools(*explicit_tools, pairs));
        return ResolvedTools{explicit_tools, std::nullopt};
    }
    // Read even when the caller names a preset: a failing read fails the
    // resolution either way, and there is only one attempt at a preset.
    auto default_preset = TRY(defaults::get_default_preset_id(pool, user));
    auto chosen = preset_id ? preset_id : default_preset;
    if (chosen) {
        auto tools = TRY(presets::get_preset_for_resolution(pool, pairs, user, *chosen));
        if (tools) return ResolvedTools{std::move(tools), chosen};
    }
    return ResolvedTools{TRY(defaults::get_default_enabled_tools(pool, user)), std::nullopt};
}

Result<void> check_explicit_tools(const std::vector<std::string>& tools,
                                  const agent::registry::CataloguePairs& pairs) {
    for (const auto& name : tools) {
        bool known = std::ranges::any_of(pairs, [&](const auto& pair) { return pair.first == name; });
        if (!known)
            return std::unexpected(AppError::bad_request(fmt::format("Unknown tool name: '{}'", name)));
    }
    return {};
}

std::vector<std::string> session_tool_list(const std::optional<std::vector<std::string>>& resolved,
                                           bool include_local) {
    std::set<std::string> tools;
    if (resolved)
        tools.insert(resolved->begin(), resolved->end());
    else
        tools = agent::registry::new_tool_registry().name_set();
    if (include_local) tools.insert("rag_search");
    for (auto name : agent::registry::kAlwaysAvailableTools) tools.insert(std::string(name));
    return {tools.begin(), tools.end()};
}

}  // namespace orvel_backend::services::session_tool_resolution_service
