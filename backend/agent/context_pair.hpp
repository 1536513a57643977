#pragma once

// The mechanism every context block shares: an assistant message calling a
// pseudo tool and the user message carrying its result, placed at the head
// of the assembled context for one model call. The model sees the session's
// state as if it had just asked for it; the stored conversation is untouched.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/context_assembly.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::agentic_loop {

struct ContextPair {
    llm_core::Message call;    // role assistant, one tool use
    llm_core::Message result;  // role user, one tool result for that use
    bool operator==(const ContextPair&) const = default;
};

ContextPair make_context_pair(std::string id, std::string name, nlohmann::json input, std::string content,
                              std::optional<bool> is_error);

// `prefix` followed by a fresh random UUID; the blocks rebuilt every
// iteration use a new id each time.
std::string fresh_pair_id(std::string_view prefix);

// Inserts the pair at index 0, or 1 when the context begins with the stored
// summary (which stays first), with matching "prior context" iteration tags
// so the two lists stay aligned.
void insert_context_pair(context_assembly::AssembledContext& context, ContextPair pair);

}  // namespace orvel_backend::agent::agentic_loop
