#pragma once

// The loop's steps as a chat turn or a workflow run uses them: context
// assembly with the session's summaries and overrides, the context blocks
// (checklist, pending file changes, project files, error log), the history
// collapse, in-turn compaction with the turn's own model, the protocol
// cursor, the cost estimate from the model registry and the error log.
// Launchers that need less (sub-agents, tests) build their own LoopHooks.

#include <string>
#include <vector>

#include "agent/agentic_loop.hpp"
#include "agent/error_log.hpp"

namespace orvel_backend::agent::loop_hooks {

struct StandardHooksInput {
    db::Pool pool;
    UserId user_id;
    std::optional<Uuid> session_id = std::nullopt;
    // The folders the turn may read; the first is the project root whose
    // configuration and instructions become context blocks.
    std::vector<std::string> allowed_roots = {};
    // The trailing window of stored messages sent whole.
    std::size_t default_window = 5;
    // Shared with the dispatch (which appends) and the error-log block
    // (which drains); a fresh one per turn when none is given.
    error_log::SharedErrorLog error_log = nullptr;
};

agentic_loop::LoopHooks standard_hooks(StandardHooksInput input);

}  // namespace orvel_backend::agent::loop_hooks
