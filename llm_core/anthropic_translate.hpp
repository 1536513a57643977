#pragma once

// The Anthropic Messages wire form: the request bodies this client sends and
// the reading of the server-sent events of an answer. Pure functions and
// small state machines, so that each can be tested without a network.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm_core/message.hpp"
#include "llm_core/provider.hpp"
#include "llm_core/tool_call_assembly.hpp"

namespace llm_core::claude {

inline constexpr std::string_view kProviderName = "claude";
inline constexpr std::string_view kLogTarget = "orvel_llm_core::claude";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kWebSearchBeta = "web-search-2025-03-05";
// A tool of this name is the vendor's own search, run on their side.
inline constexpr std::string_view kWebSearchToolName = "web_search";
inline constexpr std::uint32_t kCompletionMaxTokensWithSchema = 8192;
inline constexpr std::uint32_t kCompletionMaxTokens = 16384;

// The body of a conversation call: messages with their prompt-cache marks,
// the system block, the tools sorted by name.
nlohmann::json conversation_body(const CompletionRequest& request, std::string_view model);
// Whether the request offers the vendor's web search (which needs a beta header).
bool uses_web_search(const CompletionRequest& request);

// The body of a one-shot completion; with a schema the model is told to answer
// with JSON conforming to it.
nlohmann::json completion_body(std::string_view prompt, const std::optional<nlohmann::json>& json_schema,
                               std::string_view model);
std::string completion_system_text(const nlohmann::json& json_schema);

// Reads the events of one conversation answer, payload by payload.
class ConversationTranslator {
public:
    // Appends the events that one "data" payload gives. A vendor "error"
    // event ends the answer: its error is returned, and the tool call open at
    // that moment is dropped, never completed.
    std::optional<LlmError> translate(std::string_view payload, std::vector<StreamEvent>& out);
    // The answer ended or broke off: a tool call still open is dropped.
    void abandon_open_calls(std::string_view why);

private:
    void start_block(const nlohmann::json& payload, std::vector<StreamEvent>& out);
    void apply_delta(const nlohmann::json& payload, std::vector<StreamEvent>& out);
    void stop_block(const nlohmann::json& payload, std::vector<StreamEvent>& out);
    void finish_message(const nlohmann::json& payload, std::vector<StreamEvent>& out);

    ToolCallAssembly tool_calls_;
    std::string signature_;
    bool is_in_thinking_ = false;
    std::uint32_t input_tokens_ = 0;
    std::uint32_t cache_creation_input_tokens_ = 0;
    std::uint32_t cache_read_input_tokens_ = 0;
};

// Reads the events of one completion answer.
class CompletionTranslator {
public:
    std::optional<LlmError> translate(std::string_view payload, std::vector<LlmChunk>& out);

private:
    std::uint32_t input_tokens_ = 0;
};

// The vendor's "error" event as the error that ends the stream: a rate limit
// as RateLimited, anything else as Api with the status it stands for.
LlmError stream_error(const nlohmann::json& payload, std::string_view payload_text);

// A tool's collected arguments for a log line: the first 200 characters, with
// the number of bytes cut.
std::string tool_input_snippet(std::string_view arguments);

}  // namespace llm_core::claude
