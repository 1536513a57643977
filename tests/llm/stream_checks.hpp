#pragma once

// Picking the events of a provider stream by kind, and scripting tool calls
// of the fake provider.

#include <string>
#include <vector>

#include "llm/stream_text.hpp"
#include "llm_core/provider.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace llm_test {

using EventItems = std::vector<llm_core::LlmItem<llm_core::StreamEvent>>;

template <class Event>
std::vector<Event> only(const EventItems& items) {
    std::vector<Event> found;
    for (const auto& item : items) {
        if (item && item->get_if<Event>()) found.push_back(*item->get_if<Event>());
    }
    return found;
}

inline std::string joined_text(const EventItems& items) {
    std::string text;
    for (const auto& delta : only<llm_core::event::TextDelta>(items)) text += delta.text;
    return text;
}

// A call of the fake's reply; with fragments, the arguments travel as exactly
// those pieces of text.
inline support::fake_provider::ToolCall tool_call(std::string name, nlohmann::json arguments,
                                                  std::vector<std::string> fragments = {}) {
    return {.id = {},
            .name = std::move(name),
            .arguments = std::move(arguments),
            .fragments = std::move(fragments)};
}

}  // namespace llm_test
