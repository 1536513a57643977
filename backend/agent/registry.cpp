#include "agent/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/builtin_tools.hpp"
#include "core/log.hpp"

namespace orvel_backend::agent::registry {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::agent::registry";

bool is_always_available(std::string_view name) {
    return std::ranges::find(kAlwaysAvailableTools, name) != std::end(kAlwaysAvailableTools);
}

bool is_elided_placeholder(const nlohmann::json& input) {
    if (!input.is_object()) return false;
    auto found = input.find("_collapsed");
    return found != input.end() && found->is_boolean() && found->get<bool>();
}

std::string elided_correction(std::string_view name) {
    return fmt::format(
        "`{0}` was called with an elided history placeholder, not real arguments. A `{{\"_collapsed\": true, "
        "...}}` object only marks where an earlier call's input was trimmed from context to save space — it "
        "is "
        "NOT a usable input. Re-issue `{0}` with the actual arguments.",
        name);
}

ToolRegistry full_registry(bool include_local) {
    auto registry = new_tool_registry();
    if (include_local) register_local_tools(registry);
    return registry;
}

}  // namespace

void ToolRegistry::register_tool(std::shared_ptr<const tool::Tool> tool) {
    auto name = std::string(tool->name());
    tools_.insert_or_assign(std::move(name), std::move(tool));
}

bool ToolRegistry::contains(std::string_view name) const {
    return tools_.find(name) != tools_.end();
}

std::shared_ptr<const tool::Tool> ToolRegistry::shared(std::string_view name) const {
    auto found = tools_.find(name);
    return found == tools_.end() ? nullptr : found->second;
}

const tool::Tool* ToolRegistry::find(std::string_view name) const {
    auto found = tools_.find(name);
    return found == tools_.end() ? nullptr : found->second.get();
}

std::vector<std::string> ToolRegistry::tool_names() const {
    std::vector<std::string> names;
    names.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) names.push_back(name);
    std::ranges::sort(names);
    return names;
}

std::set<std::string> ToolRegistry::name_set() const {
    std::set<std::string> names;
    for (const auto& [name, tool] : tools_) names.insert(name);
    return names;
}

std::vector<llm_core::ToolDefinition> ToolRegistry::definitions() const {
    std::vector<llm_core::ToolDefinition> definitions;
    definitions.reserve(tools_.size());
    for (const auto& [name, tool] : tools_) definitions.push_back(tool->definition());
    return llm_core::sorted_by_name(std::move(definitions));
}

std::size_t ToolRegistry::stash_threshold_of(std::string_view name) const {
    auto tool = find(name);
    return tool ? tool->stash_threshold() : tool::kNeverStash;
}

std::optional<std::string> ToolRegistry::stash_summary_of(std::string_view name,
                                                          std::string_view body) const {
    auto tool = find(name);
    if (!tool) return std::nullopt;
    return tool->stash_summary(body);
}

std::map<std::string, bool> ToolRegistry::keeps_results_whole_map() const {
    std::map<std::string, bool> map;
    for (const auto& [name, tool] : tools_) map.emplace(name, tool->keeps_results_whole());
    return map;
}

ToolRegistry new_tool_registry() {
    ToolRegistry registry;
    for (auto& tool : builtin_tools::base_group()) registry.register_tool(std::move(tool));
    return registry;
}

void register_local_tools(ToolRegistry& registry) {
    for (auto& tool : builtin_tools::local_group()) registry.register_tool(std::move(tool));
}

ToolRegistry build_registry(const std::optional<std::vector<std::string>>& allowed, bool include_local) {
    auto full = full_registry(include_local);
    if (!allowed) return full;
    ToolRegistry kept;
    for (const auto& name : full.tool_names()) {
        if (is_always_available(name) || std::ranges::find(*allowed, name) != allowed->end())
            kept.register_tool(full.shared(name));
    }
    return kept;
}

ToolRegistry build_filtered_registry(const TurnTools& turn, const McpToolSource& mcp_tools) {
    std::string enabled = turn.enabled_tools ? fmt::format("{}", fmt::join(*turn.enabled_tools, ",")) : "all";
    log::emit(
        log::Level::Info, kLogTarget, "build_filtered_registry: applying allowlist",
        {turn.session_id ? log::field("session_id", *turn.session_id) : log::field("session_id", "none"),
         log::field("is_local", turn.is_local ? "true" : "false"), log::field("enabled_tools", enabled)});
    auto registry = build_registry(turn.enabled_tools, turn.is_local);
    // Native MCP tools are not subject to the enabled list: choosing the
    // server is what enables them.
    if (turn.is_local && !turn.active_mcp_servers.empty() && mcp_tools)
        for (auto& tool : mcp_tools(turn.active_mcp_servers)) registry.register_tool(std::move(tool));
    log::emit(
        log::Level::Info, kLogTarget, "build_filtered_registry: registry size after filter",
        {turn.session_id ? log::field("session_id", *turn.session_id) : log::field("session_id", "none"),
         log::field("registry_size", static_cast<long long>(registry.size()))});
    return registry;
}

tool::ToolOutput execute(const ToolRegistry& registry, std::string_view name, nlohmann::json input,
                         const tool::ToolContext& context) {
    auto tool = registry.find(name);
    if (!tool) return tool::ToolOutput::error(fmt::format("Unknown tool: '{}'", name));
    if (is_elided_placeholder(input)) {
        log::emit(
            log::Level::Warn, kLogTarget,
            "tool called with an elided history placeholder (`_collapsed`); returning correction instead of "
            "dispatching",
            {log::field("tool", name)});
        return tool::ToolOutput::error(elided_correction(name));
    }
    auto outcome = tool->execute(std::move(input), context);
    if (!outcome) return tool::ToolOutput::error(outcome.error().display());
    return std::move(*outcome);
}

std::vector<tool::ToolCatalogEntry> tool_catalogue(bool include_local) {
    auto registry = full_registry(include_local);
    std::vector<tool::ToolCatalogEntry> entries;
    for (const auto& name : registry.tool_names())
        entries.push_back(tool::catalogue_entry(*registry.find(name)));
    std::ranges::stable_sort(entries, [](const auto& left, const auto& right) {
        return std::tie(left.category, left.name) < std::tie(right.category, right.name);
    });
    return entries;
}

CataloguePairs catalogue_pairs(bool include_local) {
    CataloguePairs pairs;
    for (auto& entry : tool_catalogue(include_local))
        pairs.emplace_back(std::move(entry.name), std::move(entry.category));
    return pairs;
}

}  // namespace orvel_backend::agent::registry
