// The provider-name table: what the key store accepts and what every lookup
// of a provider compares.

#include "llm/provider_aliases.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using namespace orvel_backend::llm;

TEST(ProviderAliases, MapEveryNameToTheOneItIsKnownByEverywhere) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> key_name;   // parse_provider
        std::optional<std::string_view> canonical;  // canonical_provider_name
    };
    for (const auto& [name, key_name, canonical] : std::initializer_list<Case>{
             {"claude", "claude", "claude"},
             {"anthropic", "claude", "claude"},
             {"gemini", "gemini", "gemini"},
             // The registry's vendor group; never a name to save a key under.
             {"google", std::nullopt, "gemini"},
             {"custom", "custom", "custom"},
             {"lmstudio", "lmstudio", "lmstudio"},
             {"Claude", std::nullopt, std::nullopt},
             {" claude", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(parse_provider(name), key_name) << name;
        EXPECT_EQ(canonical_provider_name(name), canonical) << name;
    }
    for (auto name : kSupportedProviders) EXPECT_EQ(parse_provider(name), name);
}

TEST(ProviderAliases, TheRefusalsListTheTwelveNamesInTheirOrder) {
    EXPECT_EQ(
        supported_providers_text(),
        "claude, gemini, openai, groq, deepseek, openrouter, mistral, together, fireworks, ollama, lmstudio, "
        "custom");
}

}  // namespace
