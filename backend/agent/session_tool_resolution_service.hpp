#pragma once

// Which tools a new conversation gets: the request's explicit list, else a
// preset (the request's, else the user's default), else the user's older
// default tool list, else no restriction.

#include <optional>
#include <string>
#include <vector>

#include "agent/registry.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::session_tool_resolution_service {

struct ResolvedTools {
    // Absent: no restriction; present: exactly these (empty: none).
    std::optional<std::vector<std::string>> enabled_tools;
    // The preset whose expansion gave the list.
    std::optional<Uuid> preset_id;
    bool operator==(const ResolvedTools&) const = default;
};

// Reads only. An explicit list is checked like a later change of a
// conversation's tools (check_explicit_tools) and otherwise kept as given:
// same order, duplicates included, an empty list meaning no tools.
Result<ResolvedTools> resolve_enabled_tools(const db::Pool& pool, UserId user,
                                            const std::optional<std::vector<std::string>>& explicit_tools,
                                            const std::optional<Uuid>& preset_id,
                                            const agent::registry::CataloguePairs& pairs);

// The check an explicit tool list gets wherever it comes from, at creation
// as on a later change of a conversation's tools: every name must be a tool
// of the catalogue; the first that is not is a bad request.
Result<void> check_explicit_tools(const std::vector<std::string>& tools,
                                  const agent::registry::CataloguePairs& pairs);

// The list a new session stores: no list becomes the base group's names;
// rag_search joins when the local tools are offered, and the always-available
// tools always. Sorted, each name once, so a session never stores "no list".
std::vector<std::string> session_tool_list(const std::optional<std::vector<std::string>>& resolved,
                                           bool include_local);

}  // namespace orvel_backend::services::session_tool_resolution_service
