#pragma once

// The Gemini client: streamed content generation for conversations with
// function calls, and one-shot completions (optionally as JSON of a schema).

#include <string>
#include <string_view>

#include "llm_core/http_client.hpp"
#include "llm_core/provider.hpp"

namespace llm_core::gemini {

inline constexpr std::string_view kDefaultModel = "gemini-2.5-flash";
inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com";

struct GeminiSettings {
    // Scheme, host and port (and a path prefix, if any) before "/v1beta/models".
    std::string base_url = std::string(kDefaultBaseUrl);
    // The longest wait for the first piece of an answer and for every later one.
    http::ReadLimits read_limits{std::chrono::seconds(600), std::chrono::seconds(600)};
};

class GeminiProvider final : public LlmProvider {
public:
    // Never fails, whatever the key: a key that cannot travel shows up as the
    // error of the first call.
    explicit GeminiProvider(std::string api_key, GeminiSettings settings = {});

    std::string_view provider_name() const override { return "gemini"; }
    const std::string& model() const override { return model_; }

    LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                          const std::optional<nlohmann::json>& json_schema) const override;
    // No retry on 429: the stream ends with the rate-limit error at once.
    LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const override;

private:
    http::Request generate_request(std::string_view model, std::string body) const;

    std::string api_key_;
    std::string model_;
    GeminiSettings settings_;
    http::HttpClient client_;
};

}  // namespace llm_core::gemini
