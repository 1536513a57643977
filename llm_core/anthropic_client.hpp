#pragma once

// The Anthropic Messages client: streamed conversation calls with tools,
// prompt-cache marks and the vendor's web search, and one-shot completions.

#include <chrono>
#include <string>
#include <string_view>

#include "llm_core/http_client.hpp"
#include "llm_core/provider.hpp"

namespace llm_core::claude {

inline constexpr std::string_view kDefaultModel = "claude-sonnet-4-20250514";
inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";

struct ClaudeSettings {
    // Scheme, host and port (and a path prefix, if any) before "/v1/messages".
    std::string base_url = std::string(kDefaultBaseUrl);
    // The longest wait for the first piece of an answer and for every later one.
    http::ReadLimits read_limits{std::chrono::seconds(600), std::chrono::seconds(600)};
};

class ClaudeProvider final : public LlmProvider {
public:
    // Never fails, whatever the key: a key that cannot travel shows up as the
    // error of the first call.
    explicit ClaudeProvider(std::string api_key, ClaudeSettings settings = {});

    std::string_view provider_name() const override { return "claude"; }
    const std::string& model() const override { return model_; }

    LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                          const std::optional<nlohmann::json>& json_schema) const override;
    // A request refused with 429 is repeated up to three times, after the
    // server's retry-after or a growing back-off; dropping the stream ends the
    // wait at once.
    LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const override;

private:
    http::Request messages_request(std::string body, bool uses_web_search) const;

    std::string api_key_;
    std::string model_;
    ClaudeSettings settings_;
    http::HttpClient client_;
};

}  // namespace llm_core::claude
