#pragma once

#include <memory>
#include <string>

#include "llm_core/provider.hpp"

namespace llm_core {

inline constexpr std::string_view kNoProviderMessage =
    "No LLM provider is configured for this user. Add an API key in Settings → LLM, or set "
    "ANTHROPIC_API_KEY / GEMINI_API_KEY in the desktop environment.";

// The provider of last resort: completions answer with a fixed text and
// conversations with an error telling the user how to configure a key.
class MockLlmProvider final : public LlmProvider {
public:
    explicit MockLlmProvider(std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))) {}

    std::string_view provider_name() const override { return "mock"; }
    const std::string& model() const override { return model_; }
    const std::string& text() const { return *text_; }

    // The held text in pieces of 50 bytes, each decoded on its own (a
    // character cut by a piece boundary turns into U+FFFD), then the usage.
    LlmStream<LlmChunk> stream_completion(std::string_view prompt,
                                          const std::optional<nlohmann::json>& json_schema) const override;
    // Always the one error item telling the user to configure a provider.
    LlmStream<StreamEvent> stream_conversation(CompletionRequest request) const override;

private:
    std::shared_ptr<const std::string> text_;
    std::string model_ = "mock";
};

}  // namespace llm_core
