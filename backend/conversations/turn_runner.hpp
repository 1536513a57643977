#pragma once

// The task that carries one posted message through the agent: it waits for
// its slot at the process gate, stores the user's message and its step,
// names the conversation, runs the loop (on the running-turns registry, so a
// stop reaches it), stores what the turn added in transcript order, and
// delivers the interjections that arrived meanwhile as at most three further
// turns. Every event goes to the conversation's live stream and is recorded
// as steps on the way; the stream is closed once everything is stored, so a
// client that sees its stream end finds the turn's messages in storage.
//
// Nothing here fails: every failure is logged and the task goes on to its end.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agentic_loop.hpp"
#include "agent/session_streams.hpp"
#include "app/app_state.hpp"
#include "core/channel.hpp"
#include "core/ids.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {

namespace agentic_loop = orvel_backend::agent::agentic_loop;

// A posted message beyond its first turn gets at most this many further
// turns for interjections that wait when a turn ends.
inline constexpr std::size_t kMaxContinuationTurns = 3;

struct ChatTurn {
    std::string message;
    // Stored with the user message's step; none when the message had none.
    std::optional<nlohmann::json> pinned_references;
    // State (with the synthetic exchanges already in its history), tool
    // context, loop configuration, provider and hooks of the turn. The user
    // text, events, stop token and interjections are the runner's to set.
    agentic_loop::TurnInputs inputs;
    // The queued process at the gate; nil when it could not be queued, and
    // then the turn runs outside the gate.
    Uuid process_id;
    Uuid conversation_id;
    Uuid owner;
    // Continue the conversation without a new user message.
    bool auto_continue = false;
    // The conversation's live stream opened for this message: the turn's
    // events go there; it is removed (when still the current one) and closed
    // at the end.
    std::shared_ptr<orvel_backend::agent::streams::SessionStream> stream;
    orvel_backend::agent::streams::StreamToken stream_token = 0;
};

// Starts the runner on its own thread and returns at once.
void start_chat_turn(const AppState& state, ChatTurn turn);

// The interjection channels of the turns running now, by conversation: the
// interjection route sends a stored interjection's id into the channel of
// the conversation's running turn; none when no turn takes interjections.
std::shared_ptr<agentic_loop::InterjectionChannel> interjection_channel(const Uuid& conversation_id);

// A recorded workflow's run in a conversation of its own: exactly one turn,
// no gate slot, no title, no interjections; its events are dropped.
struct WorkflowSpawn {
    std::string message;
    agentic_loop::TurnInputs inputs;
    Uuid session_id;
};
// Starts it on its own thread. `on_finished` (optional) gets the final state.
void start_workflow_spawn(const AppState& state, WorkflowSpawn spawn,
                          std::function<void(agentic_loop::TurnState)> on_finished = {});

}  // namespace orvel_backend::routes::agent
