#pragma once

#include "llm_core/provider.hpp"

namespace llm_core::claude {

inline constexpr std::string_view kDefaultModel = "claude-sonnet-4-20250514";

// Holds the Anthropic API key; it connects only when first used, so building
// it never fails whatever the key text.
class ClaudeProvider final : public LlmProvider {
public:
    explicit ClaudeProvider(std::string api_key) : api_key_(std::move(api_key)), model_(kDefaultModel) {}

    std::string_view provider_name() const override { return "claude"; }
    const std::string& model() const override { return model_; }

private:
    std::string api_key_;
    std::string model_;
};

}  // namespace llm_core::claude
