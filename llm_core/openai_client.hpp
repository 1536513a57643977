#pragma once

// The client of every service that speaks the OpenAI chat-completions
// interface: the preset cloud vendors, local Ollama and LM Studio servers,
// and any endpoint given by its base address and model.

#include <optional>
#include <string>
#include <string_view>

#include "llm_core/http_client.hpp"
#include "llm_core/openai_vendor.hpp"
#include "llm_core/provider.hpp"

namespace llm_core::openai {

class OpenAiCompatibleProvider final : public LlmProvider {
public:
    // A preset vendor with its default model, at its public address or at
    // `base_url`. Local servers get 600 s for the first piece of an answer
    // (a cold model loads first), cloud vendors 120 s; 600 s between pieces.
    static OpenAiCompatibleProvider for_vendor(Vendor vendor, std::string api_key,
                                               std::optional<std::string> base_url = std::nullopt);
    // An endpoint of the user's own: a local server configured by address, a
    // proxy, a self-hosted service. The key may be empty.
    static OpenAiCompatibleProvider for_endpoint(std::string api_key, std::string base_url, std::string model,
                                                 http::StreamTimeouts timeouts = {});

    std::string_view provider_name() const override { return "openai"; }
    const std::string& model() const override { return model_; }
    Vendor vendor() const { return vendor_; }
    const std::string& base_url() const { return base_url_; }
    const http::StreamTimeouts& timeouts() const { return timeouts_; }

    LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                          const std::optional<nlohmann::json>& json_schema) const override;
    // A stall ends the answer normally with the stop reason "timeout"; a
    // request refused with 429 is repeated after the server's retry-after.
    LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const override;

private:
    OpenAiCompatibleProvider(std::string api_key, std::string base_url, std::string model, Vendor vendor,
                             http::StreamTimeouts timeouts);
    http::Request chat_request(std::string body) const;

    std::string api_key_;
    std::string base_url_;
    std::string model_;
    Vendor vendor_;
    http::StreamTimeouts timeouts_;
    http::HttpClient client_;
};

}  // namespace llm_core::openai
