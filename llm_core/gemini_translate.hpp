#pragma once

// The Gemini wire format: request bodies for streamGenerateContent and the
// reading of its server-sent events into the provider-neutral items.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "llm_core/message.hpp"
#include "llm_core/provider.hpp"

namespace llm_core::gemini {

inline constexpr std::string_view kProviderName = "gemini";
inline constexpr std::string_view kLogTarget = "orvel_llm_core::gemini";

nlohmann::json completion_body(std::string_view prompt, const std::optional<nlohmann::json>& json_schema);
nlohmann::json conversation_body(const CompletionRequest& request);

// The model as one path segment: the name travels inside the address, so any
// byte that could end or redirect the segment ("/", "?", "#", "%", space) is
// percent-encoded rather than taken as part of the URL's structure.
std::string model_path_segment(std::string_view model);

// An error record in the middle of a stream ({"error": {"code", "message",
// "status"}}) ends the answer with an API error; read as an ordinary payload
// it would pass for a normal, shorter answer.
std::optional<LlmError> stream_error(std::string_view data);

// Reads one completion answer, payload by payload: the first part's text of
// each event and every usage record. Answers the error that ends the stream.
std::optional<LlmError> translate_completion_payload(std::string_view data, std::vector<LlmChunk>& out);

// Reads one conversation answer. Gemini sends each function call whole, so
// a call is started and completed by the same event; what the stream owes at
// its end (usage, stop reason) comes from `finish`.
class ConversationTranslator {
public:
    // Answers the error that ends the stream, when the payload is one.
    std::optional<LlmError> translate(std::string_view data, std::vector<StreamEvent>& out);
    // Usage, Stop and Done after a body that ended normally.
    void finish(std::vector<StreamEvent>& out) const;

private:
    unsigned tool_calls_ = 0;
    std::optional<StopReason> finish_reason_;
    std::uint32_t input_tokens_ = 0;
    std::uint32_t output_tokens_ = 0;
};

}  // namespace llm_core::gemini
