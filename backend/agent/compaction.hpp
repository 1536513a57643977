#pragma once

// Compaction: when the request assembled for a model call no longer fits the
// model's context window, the model itself summarises the history before the
// running turn; the summary is stored on the session as its automatic
// summary, anchored at the newest summarised message, and the context is
// assembled again so that the summary stands in for those messages. Stored
// messages are never deleted or changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_event.hpp"
#include "agent/context_assembly.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"
#include "llm_core/provider.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::compaction {

inline constexpr std::string_view kLogTarget = "orvel_backend::agent::compaction";
inline constexpr std::uint32_t kSummaryMaxTokens = 2048;
inline constexpr std::string_view kSummaryRequestPrefix =
    "Summarize the following conversation transcript according to the section structure in your system "
    "prompt:\n\n";

// The numbers of the turn's loop configuration that decide when to compact.
struct ContextBudget {
    std::uint32_t context_window = 32768;
    std::uint32_t reserve_tokens = 4096;
};

// The turn's own provider and model: the summary is written by the model the
// turn talks to, never by a fixed other one.
struct SummaryModel {
    const llm_core::LlmProvider& provider;
    std::optional<std::string> model;  // none: the provider's default
};

using EventSender = std::function<void(AgentEvent)>;

// The check the loop runs after each assembly. Returns the context to send:
// the reassembled one after a successful compaction, else `assembled`. On
// success the new summary and anchor are also set in `input`, which the loop
// keeps as the session's summary state for the rest of the turn. Never fails:
// every failure is logged and leaves the context as it was.
context_assembly::AssembledContext compact_context(context_assembly::AssembledContext assembled,
                                                   context_assembly::ContextAssemblyInput& input,
                                                   const Uuid& session_id, const ContextBudget& budget,
                                                   const SummaryModel& summary_model, const db::Pool& pool,
                                                   const EventSender& send_event);

// The summary of `messages` by the given model, or the failure (a stream
// error, or a blank answer described with what was sent).
Result<std::string> generate_summary(const std::vector<llm_core::Message>& messages,
                                     const std::optional<std::string>& user_notes,
                                     const SummaryModel& summary_model);

// The messages as one plain text, one "--- Message N (USER|ASSISTANT) ---"
// header per message and one entry per block.
std::string render_transcript(const std::vector<llm_core::Message>& messages);

// The summarizer's instructions, with the user's notes appended verbatim when
// they are not blank.
std::string summarizer_system_prompt(const std::optional<std::string>& user_notes);

// Where the running turn starts for compaction: the index before the first
// message that carries an iteration (pinned ones count), not below 0; the
// last index when none does. Messages before it may be summarised.
std::size_t compaction_cut(const std::vector<context_assembly::MessageIteration>& iterations);

}  // namespace orvel_backend::agent::compaction
