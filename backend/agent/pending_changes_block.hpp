#pragma once

// The agent's own unapplied file changes as a context block, so the model
// knows that what it proposed is not on disk yet. The changes belong to the
// review area, which sits above this one: it provides the reader at start-up
// (`provide_source`); until it does, the block is left out.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context_assembly.hpp"
#include "agent/context_pair.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::agent::pending_changes_block {

inline constexpr std::string_view kToolName = "pending_changes_state";
inline constexpr std::string_view kIdPrefix = "pending_changes_state_";

// The fields of a pending file change the block shows.
struct PendingFileChange {
    std::string path;
    std::string op;  // write, edit, move
    std::optional<std::string> to_path;
    std::optional<std::string> proposed_content;
    std::string source_type;  // agent, template, workflow, command
};

// The pending changes one session proposed for the user, newest first.
using PendingChangesSource =
    std::function<Result<std::vector<PendingFileChange>>(const Uuid& user_id, const Uuid& session_id)>;

// Installs the reader (start-up, or a test); an empty function removes it.
void provide_source(PendingChangesSource source);

agentic_loop::ContextPair build_pending_changes_block(const Uuid& session_id,
                                                      std::span<const PendingFileChange> changes);

// The loop's step: no reader or no change, nothing; a failed read is logged
// and the block left out.
void inject_pending_changes_block(const Uuid& user_id, const Uuid& session_id,
                                  context_assembly::AssembledContext& context);

}  // namespace orvel_backend::agent::pending_changes_block
