#pragma once

// The provider-name table. Stored keys, the active provider, conversations
// and the model registry must agree on one name per provider, or a lookup
// silently misses (a registry group "google" never matches a conversation's
// "gemini"). Every place that compares provider names goes through here.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvel_backend::llm {

// The canonical cloud provider names, in the order the settings list them;
// the database constraints on stored keys allow exactly these.
inline constexpr std::array<std::string_view, 12> kSupportedProviders = {
    "claude",  "gemini",   "openai",    "groq",   "deepseek", "openrouter",
    "mistral", "together", "fireworks", "ollama", "lmstudio", "custom"};

// kSupportedProviders joined by ", ", as the settings' refusals show them.
std::string supported_providers_text();

// The name a provider is known by everywhere: the canonical names map to
// themselves, the vendor names "anthropic" and "google" to "claude" and
// "gemini". Exact, case-sensitive and untrimmed; none for anything else.
std::optional<std::string_view> canonical_provider_name(std::string_view name);

// The names a user may save a key under: the canonical names and
// "anthropic" (stored as "claude"). Narrower than canonical_provider_name on
// purpose: "google" was never a key name, and accepting it would let two
// spellings of one request disagree on what they refuse.
std::optional<std::string_view> parse_provider(std::string_view name);

}  // namespace orvel_backend::llm
