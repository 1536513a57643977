#include "agent/context_pair.hpp"

#include <iterator>

#include "core/uuid.hpp"

namespace orvel_backend::agent::agentic_loop {

ContextPair make_context_pair(std::string id, std::string name, nlohmann::json input, std::string content,
                              std::optional<bool> is_error) {
    ContextPair pair;
    pair.call.role = llm_core::Role::Assistant;
    pair.call.content.push_back(llm_core::ToolUseBlock{id, std::move(name), std::move(input)});
    pair.result.role = llm_core::Role::User;
    pair.result.content.push_back(
        llm_core::ToolResultBlock{std::move(id), std::move(content), is_error, std::nullopt});
    return pair;
}

std::string fresh_pair_id(std::string_view prefix) {
    return std::string(prefix) + Uuid::new_v4().to_string();
}

void insert_context_pair(context_assembly::AssembledContext& context, ContextPair pair) {
    auto& messages = context.messages_for_llm;
    auto& tags = context.message_iterations;
    // Tags of contexts built elsewhere may be short; prior context is the absent tag.
    if (tags.size() < messages.size()) tags.resize(messages.size());
    std::size_t head = context.summary_tokens != 0 && !messages.empty() ? 1 : 0;
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(head),
                    {std::move(pair.call), std::move(pair.result)});
    tags.insert(tags.begin() + static_cast<std::ptrdiff_t>(head), 2, context_assembly::MessageIteration{});
}

}  // namespace orvel_backend::agent::agentic_loop
