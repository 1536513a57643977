#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace llm_core::openai {

// The services that speak the chat-completions interface and have a preset.
// Only DeepSeek changes the request body; the others differ in their address
// and default model alone.
enum class Vendor {
    OpenAi,
    Groq,
    DeepSeek,
    OpenRouter,
    Mistral,
    Together,
    Fireworks,
    Ollama,
    LmStudio,
    Custom
};

struct VendorPreset {
    Vendor vendor;
    std::string_view stored_name;  // the provider name under which a user's key is stored
    std::string_view default_model;
    std::string_view default_base_url;  // without a trailing slash
    // Local servers may need a long cold start before their first token.
    bool is_local_server;
};

// The vendor's defaults. Custom's are empty: its address and model are the
// user's own (OpenAiCompatibleProvider::for_endpoint).
const VendorPreset& preset(Vendor vendor);
std::optional<Vendor> vendor_from_stored_name(std::string_view name);

}  // namespace llm_core::openai
