#pragma once

// The runner of a side task: one agent turn in a child conversation that the
// user opened from a passage of another, run in the background. It records
// the instruction, runs the turn, stores the child's messages and token
// counts and, when asked to, reports a short summary back to the parent
// conversation (a step and a live event). It never fails as a whole.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agentic_loop.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::streams {
class StreamMap;
}

namespace orvel_backend::routes::agent {

inline constexpr std::size_t kSideTaskSummaryCharacters = 280;

struct SideTask {
    std::string prompt;  // the user's instruction, trimmed
    // The child's turn as the spawn handler prepared it (state with the
    // synthetic context, loop configuration, provider, event sender); the
    // runner sets only its user text.
    orvel_backend::agent::agentic_loop::TurnInputs turn;
    Uuid child_session_id;
    std::string title;
    std::optional<Uuid> parent_session_id;
    bool report_back = false;
    db::Pool pool;
    std::shared_ptr<orvel_backend::agent::streams::StreamMap> streams;
    // Keeps the child's final turn state for its next turn; none: not kept.
    std::function<void(const Uuid& session_id, orvel_backend::agent::agentic_loop::TurnState state)>
        keep_state;
};

// Run on a thread of its own.
void run_side_task(SideTask task);

// The text blocks of the last assistant message, joined by single spaces and
// trimmed; above 280 characters, its first 280 and "…". Empty without one.
std::string side_task_summary(const std::vector<llm_core::Message>& messages);

}  // namespace orvel_backend::routes::agent
