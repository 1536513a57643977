#pragma once

#include "llm_core/provider.hpp"

namespace llm_core::gemini {

inline constexpr std::string_view kDefaultModel = "gemini-2.5-flash";

// Holds the Gemini API key; it connects only when first used, so building it
// never fails whatever the key text.
class GeminiProvider final : public LlmProvider {
public:
    explicit GeminiProvider(std::string api_key) : api_key_(std::move(api_key)), model_(kDefaultModel) {}

    std::string_view provider_name() const override { return "gemini"; }
    const std::string& model() const override { return model_; }

private:
    std::string api_key_;
    std::string model_;
};

}  // namespace llm_core::gemini
