#pragma once

// Which stored messages of a conversation reach the model on the next call:
// the session's final summary in front, the user's inclusion overrides, the
// trailing window, and tool calls kept together with their results. Pure: it
// reads its input and builds a new list, touching no storage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::context_assembly {

// How the three summary slots of a session combine into the one sent.
enum class FinalSummaryMode { Pre, User, Merged, Manual };
MORVEX_ENUM(FinalSummaryMode);  // "pre", "user", "merged", "manual"

// The stored column by exact comparison; any unknown text is the default, merged.
FinalSummaryMode final_summary_mode_from_text(std::string_view text);

enum class InclusionReason {
    CurrentTurn,
    DefaultWindow,
    UserOverrideInclude,
    UserOverrideExclude,
    OutsideWindow,
    CoveredBySummary,
    PairForced,
    PinnedSentinel,
};
MORVEX_ENUM(InclusionReason);  // "current_turn", "default_window", ...

// The iteration of a message: none for messages older than the running turn
// (or injected for one call), 0 for pinned messages, 1 and up for the loop
// iteration that added it.
using MessageIteration = std::optional<std::uint32_t>;

struct ContextAssemblyInput {
    std::optional<std::string> pre_summary;
    std::optional<std::string> user_summary;
    std::optional<std::string> final_summary_manual;
    std::optional<std::string> system_prompt;
    // Three parallel lists, oldest message first.
    std::vector<llm_core::Message> messages;
    std::vector<MessageIteration> message_iterations;
    std::vector<std::optional<Uuid>> message_ids;
    std::size_t default_n = 5;
    std::uint64_t tools_chars = 0;
    std::unordered_map<Uuid, bool> message_overrides;
    FinalSummaryMode final_summary_mode = FinalSummaryMode::Merged;
    std::optional<Uuid> pre_summary_anchor_message_id;
    bool include_summary = true;
    bool include_pre_cut = false;
};

struct MessageInclusion {
    std::size_t index = 0;
    std::optional<Uuid> message_id;
    MessageIteration iteration;
    bool included = false;
    InclusionReason reason = InclusionReason::OutsideWindow;
    std::string role;  // "user" or "assistant"
    std::string preview;
    bool covered_by_summary = false;
    bool operator==(const MessageInclusion&) const = default;
};
// Written with its keys in the order above.
MORVEX_RECORD(MessageInclusion);

struct AssembledContext {
    std::vector<llm_core::Message> messages_for_llm;
    std::vector<MessageIteration> message_iterations;  // parallel to messages_for_llm
    std::vector<MessageInclusion> inclusions;          // one per input message, in input order
    std::optional<std::string> final_summary;          // present even when not sent
    std::uint32_t estimated_tokens = 0;
    std::uint32_t system_prompt_tokens = 0;
    std::uint32_t tools_tokens = 0;
    std::uint32_t messages_tokens = 0;
    std::uint32_t summary_tokens = 0;
    FinalSummaryMode final_summary_mode = FinalSummaryMode::Merged;
};

// The text in front of the final summary in the message that carries it.
inline constexpr std::string_view kSummaryMessagePrefix =
    "[CONVERSATION CONTEXT \u2014 summary of earlier discussion]\n\n";
inline constexpr std::size_t kPreviewLimit = 160;

// Never fails. Lists of different lengths treat missing entries as absent.
AssembledContext assemble_context(const ContextAssemblyInput& input);

std::optional<std::string> resolve_final_summary(const std::optional<std::string>& pre_summary,
                                                 const std::optional<std::string>& user_summary,
                                                 const std::optional<std::string>& manual_summary,
                                                 FinalSummaryMode mode);

// The first text, tool call or tool result of the message, cut to `limit`
// Unicode characters with "…" appended when longer.
std::string message_preview(const llm_core::Message& message, std::size_t limit);

struct PersonaLine {
    std::string name;
    std::string description;
};
// "`name` — description", or "`name`" alone when the description is empty.
std::vector<std::string> persona_lines(const std::vector<PersonaLine>& personas);

// Characters to tokens at 3.5 characters per token, halves away from zero;
// saturates at the largest 32-bit count.
std::uint32_t estimate_tokens(std::uint64_t chars);
// The byte length of the message's JSON form, as stored and sent.
std::size_t message_json_chars(const llm_core::Message& message);

}  // namespace orvel_backend::agent::context_assembly
