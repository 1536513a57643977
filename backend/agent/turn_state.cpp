#include "agent/turn_state.hpp"

#include <array>

namespace orvel_backend::agent::agentic_loop {

void HistoryView::push_block(llm_core::Message message, std::optional<std::uint32_t> iteration,
                             std::optional<Uuid> message_id) {
    messages.push_back(std::move(message));
    iterations.push_back(iteration);
    message_ids.push_back(message_id);
}

void HistoryView::reconcile_for_new_turn() {
    if (iterations.size() != messages.size()) {
        iterations.assign(messages.size(), std::nullopt);
    } else {
        for (auto& iteration : iterations)
            if (iteration != 0u) iteration.reset();
    }
    if (message_ids.size() != messages.size()) message_ids.assign(messages.size(), std::nullopt);
}

std::string_view end_reason_text(TurnEndReason reason) {
    static constexpr std::array<std::string_view, 5> kTexts = {"completed", "unfinished", "stuck_cap",
                                                               "same_tool_cap", "spend_cap"};
    return kTexts[static_cast<std::size_t>(reason)];
}

TokenTotals& TokenTotals::operator+=(const TokenTotals& other) {
    input_tokens += other.input_tokens;
    output_tokens += other.output_tokens;
    cache_creation_tokens += other.cache_creation_tokens;
    cache_read_tokens += other.cache_read_tokens;
    return *this;
}

}  // namespace orvel_backend::agent::agentic_loop
