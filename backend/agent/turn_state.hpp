#pragma once

// The conversation state one agent turn works on and hands back to its
// launcher: the messages the model sees with their per-message tags, the
// inputs of context assembly and compaction, and what the turn leaves behind
// (end reason, token totals).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::agentic_loop {

// Three parallel lists of equal length: the messages, the iteration of the
// current turn that added each (none for what came from outside the loop),
// and each message's stored id (none for what the loop made and nobody
// stored yet).
struct HistoryView {
    std::vector<llm_core::Message> messages;
    std::vector<std::optional<std::uint32_t>> iterations;
    std::vector<std::optional<Uuid>> message_ids;

    void push_block(llm_core::Message message, std::optional<std::uint32_t> iteration,
                    std::optional<Uuid> message_id = std::nullopt);
    std::size_t size() const { return messages.size(); }
    // Makes the tag lists as long as the messages, as a turn expects them on
    // entry: tags of earlier turns are cleared so those messages count as
    // outside input of this turn (iteration 0 is a launcher's seed and stays).
    void reconcile_for_new_turn();
};

enum class TurnEndReason : std::uint8_t { Completed = 0, Unfinished = 1, StuckCap = 2, SameToolCap = 3, SpendCap = 4 };
std::string_view end_reason_text(TurnEndReason reason);  // "completed", "unfinished", ...

// Token counts are 64-bit: a long-lived conversation sums many turns.
struct TokenTotals {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_creation_tokens = 0;
    std::uint64_t cache_read_tokens = 0;

    TokenTotals& operator+=(const TokenTotals& other);
    std::uint64_t total() const { return input_tokens + output_tokens; }
    bool operator==(const TokenTotals&) const = default;
};

struct TurnState {
    std::string system_prompt;
    HistoryView history;
    std::string model;  // empty: the provider's default
    std::vector<Uuid> active_mcp_servers;
    std::optional<std::vector<std::string>> enabled_tools;
    // Inputs of context assembly and of in-turn compaction.
    std::optional<std::string> pre_summary;
    std::optional<Uuid> pre_summary_anchor;
    std::optional<std::string> user_summary;
    std::map<Uuid, bool> message_overrides;
    std::optional<Uuid> session_id;
    Uuid user_id;
    // Summed over every turn run with this state.
    TokenTotals token_totals;
    // None until a turn has ended with this state.
    std::optional<TurnEndReason> end_reason;
};

}  // namespace orvel_backend::agent::agentic_loop
