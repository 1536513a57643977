#include "llm_core/tool_call_assembly.hpp"

#include "core/text.hpp"

namespace llm_core {

std::string tool_arguments_snippet(std::string_view arguments) {
    std::size_t characters = 0;
    std::size_t end = 0;
    while (end < arguments.size() && characters < kToolArgumentsSnippetChars) {
        ++end;
        // Step over the continuation bytes of the character.
        while (end < arguments.size() && (static_cast<unsigned char>(arguments[end]) & 0xC0) == 0x80) ++end;
        ++characters;
    }
    return std::string(arguments.substr(0, end));
}

void ToolCallAssembly::start(std::size_t slot, std::string id, std::string name) {
    open_.insert_or_assign(slot, OpenCall{std::move(id), std::move(name), {}});
}

bool ToolCallAssembly::append(std::size_t slot, std::string_view fragment) {
    auto found = open_.find(slot);
    if (found == open_.end()) return false;
    found->second.arguments.append(fragment);
    return true;
}

void ToolCallAssembly::update(std::size_t slot, std::string_view id, std::string_view name) {
    auto found = open_.find(slot);
    if (found == open_.end()) return;
    if (!id.empty()) found->second.id = std::string(id);
    if (!name.empty()) found->second.name = std::string(name);
}

std::optional<ToolCallOutcome> ToolCallAssembly::finish(std::size_t slot) {
    auto found = open_.find(slot);
    if (found == open_.end()) return std::nullopt;
    OpenCall call = std::move(found->second);
    open_.erase(found);
    return close(std::move(call));
}

std::vector<ToolCallOutcome> ToolCallAssembly::finish_all() {
    std::vector<ToolCallOutcome> outcomes;
    for (auto& [slot, call] : open_) outcomes.push_back(close(std::move(call)));
    open_.clear();
    return outcomes;
}

std::vector<IncompleteToolCall> ToolCallAssembly::abandon_all(std::string_view reason) {
    std::vector<IncompleteToolCall> abandoned;
    for (auto& [slot, call] : open_)
        abandoned.push_back(
            {std::move(call.id), std::move(call.name), std::move(call.arguments), std::string(reason)});
    open_.clear();
    return abandoned;
}

ToolCallOutcome ToolCallAssembly::close(OpenCall call) {
    // A call without arguments takes none: an empty object, not null.
    if (orvel_backend::text::trim(call.arguments).empty())
        return event::ToolUseComplete{std::move(call.id), std::move(call.name), nlohmann::json::object()};
    auto input = nlohmann::json::parse(call.arguments, nullptr, false);
    if (input.is_discarded())
        return IncompleteToolCall{std::move(call.id), std::move(call.name), std::move(call.arguments),
                                  "the arguments are not valid JSON"};
    return event::ToolUseComplete{std::move(call.id), std::move(call.name), std::move(input)};
}

}  // namespace llm_core
