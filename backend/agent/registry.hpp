#pragma once

// The set of tools one use of the agent can call, looked up by name. Each
// turn builds its own registry (the built-in tools cut down to the
// conversation's enabled tools, plus the native tools of its MCP servers)
// and drops it at the end; nothing is shared between conversations.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/tool.hpp"

namespace orvel_backend::agent::registry {

class ToolRegistry {
public:
    // Replaces a tool of the same name.
    void register_tool(std::shared_ptr<const tool::Tool> tool);

    bool contains(std::string_view name) const;
    const tool::Tool* find(std::string_view name) const;
    // The tool object itself, for a registry built from another one.
    std::shared_ptr<const tool::Tool> shared(std::string_view name) const;
    std::size_t size() const { return tools_.size(); }

    // Ascending byte order: iteration order of the map depends on the
    // process, and anything a model or a digest sees must not.
    std::vector<std::string> tool_names() const;
    std::set<std::string> name_set() const;
    // What the agent loop sends to the model, sorted by name.
    std::vector<llm_core::ToolDefinition> definitions() const;

    // kNeverStash for a name no tool has, so such a result is never stashed.
    std::size_t stash_threshold_of(std::string_view name) const;
    std::optional<std::string> stash_summary_of(std::string_view name, std::string_view body) const;
    // Every tool's name and whether the history view leaves its results whole.
    std::map<std::string, bool> keeps_results_whole_map() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::shared_ptr<const tool::Tool>, Hash, std::equal_to<>> tools_;
};

// Tools kept whatever the enabled list says: without them a conversation
// could neither read back a stashed result nor keep its checklist.
inline constexpr std::string_view kAlwaysAvailableTools[] = {
    "read_tool_result",    "mark_in_progress",        "add_checklist_item",
    "skip_checklist_item", "complete_checklist_item",
};

// This backend runs inside the desktop program on the user's own machine, so
// the catalogues of its handlers include the local group.
inline constexpr bool kBackendRunsLocally = true;

// The base group (98 tools that work wherever the backend runs).
ToolRegistry new_tool_registry();
// Adds the local group (23 tools that need the user's own machine).
void register_local_tools(ToolRegistry& registry);

// The full registry, or only the `allowed` names plus the always-available
// tools; unknown names in `allowed` are ignored.
ToolRegistry build_registry(const std::optional<std::vector<std::string>>& allowed, bool include_local);

// The native tools of a conversation's active MCP servers, built from their
// cached tool lists. Absent until the MCP client lands; the turn then has
// built-in tools only.
using McpToolSource = std::function<std::vector<std::shared_ptr<const tool::Tool>>(const std::vector<Uuid>&)>;

struct TurnTools {
    std::optional<Uuid> session_id;
    std::optional<std::vector<std::string>> enabled_tools;
    bool is_local = false;
    std::vector<Uuid> active_mcp_servers;
};

ToolRegistry build_filtered_registry(const TurnTools& turn, const McpToolSource& mcp_tools = {});

// Dispatches one call by name. An unknown name, an elided-history placeholder
// input and a ToolError all come back as Error outcomes for the model.
tool::ToolOutput execute(const ToolRegistry& registry, std::string_view name, nlohmann::json input,
                         const tool::ToolContext& context);

// Every built-in tool, sorted by category name and then by tool name.
std::vector<tool::ToolCatalogEntry> tool_catalogue(bool include_local);

// (tool name, category name) for every tool of the catalogue: what presets
// are resolved against.
using CataloguePairs = std::vector<std::pair<std::string, std::string>>;
CataloguePairs catalogue_pairs(bool include_local);

}  // namespace orvel_backend::agent::registry
