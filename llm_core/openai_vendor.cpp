#include "llm_core/openai_vendor.hpp"

#include <array>

namespace llm_core::openai {

namespace {

constexpr std::array<VendorPreset, 10> kPresets{{
    {Vendor::OpenAi, "openai", "gpt-4o", "https://api.openai.com/v1", false},
    {Vendor::Groq, "groq", "llama-3.3-70b-versatile", "https://api.groq.com/openai/v1", false},
    {Vendor::DeepSeek, "deepseek", "deepseek-chat", "https://api.deepseek.com/v1", false},
    {Vendor::OpenRouter, "openrouter", "openrouter/auto", "https://openrouter.ai/api/v1", false},
    {Vendor::Mistral, "mistral", "mistral-large-latest", "https://api.mistral.ai/v1", false},
    {Vendor::Together, "together", "meta-llama/Llama-3.3-70B-Instruct-Turbo", "https://api.together.xyz/v1",
     false},
    {Vendor::Fireworks, "fireworks", "accounts/fireworks/models/llama-v3p3-70b-instruct",
     "https://api.fireworks.ai/inference/v1", false},
    {Vendor::Ollama, "ollama", "llama3.1", "http://127.0.0.1:11434/v1", true},
    {Vendor::LmStudio, "lmstudio", "local-model", "http://127.0.0.1:1234/v1", true},
    {Vendor::Custom, "custom", "", "", false},
}};

}  // namespace

const VendorPreset& preset(Vendor vendor) {
    for (const auto& entry : kPresets) {
        if (entry.vendor == vendor) return entry;
    }
    return kPresets.back();
}

std::optional<Vendor> vendor_from_stored_name(std::string_view name) {
    for (const auto& entry : kPresets) {
        if (entry.stored_name == name) return entry.vendor;
    }
    return std::nullopt;
}

}  // namespace llm_core::openai
