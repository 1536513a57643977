#pragma once

#include "llm_core/provider.hpp"

namespace llm_core {

inline constexpr std::string_view kNoProviderMessage =
    "No LLM provider is configured for this user. Add an API key in Settings → LLM, or set "
    "ANTHROPIC_API_KEY / GEMINI_API_KEY in the desktop environment.";

// The provider of last resort: completions answer with a fixed text and
// conversations with an error telling the user how to configure a key.
class MockLlmProvider final : public LlmProvider {
public:
    explicit MockLlmProvider(std::string text) : text_(std::move(text)) {}

    std::string_view provider_name() const override { return "mock"; }
    const std::string& model() const override { return model_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::string model_ = "mock";
};

}  // namespace llm_core
