#include "llm/provider_aliases.hpp"

#include <algorithm>

namespace orvel_backend::llm {

std::string supported_providers_text() {
    std::string text;
    for (auto name : kSupportedProviders) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::optional<std::string_view> canonical_provider_name(std::string_view name) {
    if (name == "google") return "gemini";
    return parse_provider(name);
}

std::optional<std::string_view> parse_provider(std::string_view name) {
    if (name == "anthropic") return "claude";
    auto found = std::ranges::find(kSupportedProviders, name);
    if (found == kSupportedProviders.end()) return std::nullopt;
    return *found;
}

}  // namespace orvel_backend::llm
