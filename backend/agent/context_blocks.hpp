#pragma once

// All context blocks of one iteration, in their building order: checklist,
// pending changes, experience library, project map, project configuration,
// AGENT.md, error log, working-document template, session working document.
// Each goes to the head of the context, so the model reads them in reverse:
// the working document first, the checklist last, then the conversation.
// A block that cannot be built is left out; nothing here fails the turn.

#include <optional>
#include <span>
#include <string>

#include "agent/context_assembly.hpp"
#include "agent/error_log.hpp"
#include "core/ids.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::context_blocks {

struct BlockInputs {
    const db::Pool& pool;
    UserId user;
    std::optional<Uuid> session_id;
    std::span<const std::string> allowed_roots;  // the first is the project root
    error_log::ErrorLog* error_log = nullptr;    // only chat turns keep one
};

void inject_context_blocks(context_assembly::AssembledContext& context, const BlockInputs& inputs);

}  // namespace orvel_backend::agent::context_blocks
