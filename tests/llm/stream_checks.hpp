#pragma once

// Picking the events of a provider stream by kind, and scripting tool calls
// of the fake provider.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

// The consumer drops the stream after the first event while the server still
// owes the rest for half a minute: dropping returns long before that, because
// the transfer ends with it.
inline void expect_dropping_ends_the_request(support::fake_provider::FakeProviderServer& server,
                                             const llm_core::LlmProvider& provider,
                                             const llm_core::CompletionRequest& request) {
    using namespace std::chrono_literals;
    auto reply = support::fake_provider::Reply::text("first");
    reply.pieces.push_back(support::fake_provider::Piece::of_text(" much later", 30s));
    server.enqueue(reply);
    auto stream = std::make_unique<llm_core::LlmStream<llm_core::StreamEvent>>(provider.stream_conversation(request));
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    auto dropped_at = std::chrono::steady_clock::now();
    stream.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 5s);
}

// Characters the server cuts across two network writes arrive whole.
inline void expect_split_characters_whole(support::fake_provider::FakeProviderServer& server,
                                          const llm_core::LlmProvider& provider,
                                          const llm_core::CompletionRequest& request) {
    const std::string text = "naïve café — 漢字 ✓ 🙂";
    auto reply = support::fake_provider::Reply::text(text);
    reply.faults.split_multibyte_characters = true;
    server.enqueue(reply);
    EXPECT_EQ(joined_text(provider.stream_conversation(request).collect()), text);
}

}  // namespace llm_test
