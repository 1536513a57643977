#pragma once

// What the model is actually sent on each call of a turn: the assembled list
// with the bulky parts of older tool traffic replaced. Large tool results
// become a one-line placeholder and large fields of older tool-call inputs are
// cut out and marked with `_collapsed`. The stored conversation is never
// changed; the collapsed list lives only for the call.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/context_assembly.hpp"
#include "core/uuid.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::history_view {

using context_assembly::MessageIteration;

inline constexpr std::string_view kCollapsedMarker = "_collapsed";
inline constexpr std::string_view kCollapsedNote =
    "Large field(s) of this past tool call were elided to save context (see `_elided_fields`); the "
    "remaining fields are real and show what was called. Do NOT pass this object (with its `_collapsed` "
    "marker) back into a tool \u2014 re-issue the tool with fresh arguments, re-reading the source for "
    "any elided field.";

struct CollapseOptions {
    std::uint32_t current_iteration = 1;
    std::uint32_t keep_recent_iterations = 1;
    std::uint64_t collapse_threshold_chars = 512;
    // Tools whose results are never collapsed when mapped to true.
    std::unordered_map<std::string, bool> result_exemptions{};
};

struct CollapsedHistory {
    std::vector<llm_core::Message> messages;  // same length and order as the input
    std::size_t collapsed_blocks = 0;
    std::size_t collapsed_chars = 0;
};

// Never fails. Lists of different lengths are logged and returned whole.
CollapsedHistory build_collapsed_messages(const std::vector<llm_core::Message>& messages,
                                          const std::vector<MessageIteration>& message_iterations,
                                          const CollapseOptions& options);

// True for a tool input the history view produced: an object carrying the
// `_collapsed` marker set to true. The loop refuses to run a tool on one.
bool is_collapsed_input(const nlohmann::json& input);

// Appends one message to a conversation's three parallel lists, with no
// stored id: `iteration` is the loop's 1-based iteration for messages of the
// turn, 0 for pinned references.
void push_block(std::vector<llm_core::Message>& messages, std::vector<MessageIteration>& iterations,
                std::vector<std::optional<Uuid>>& message_ids, llm_core::Message message,
                std::uint32_t iteration);

}  // namespace orvel_backend::agent::history_view
