#include "agent/child_environment.hpp"

#include <array>

extern char** environ;

namespace orvel_backend::agent {
namespace {

constexpr std::array<std::string_view, 3> kSecretNames = {"ENCRYPTION_KEY", "ZUD_OZU_ZAZ", "DATABASE_URL"};
// Provider keys follow the vendors' naming (ANTHROPIC_API_KEY, GEMINI_API_KEY,
// OPENAI_API_KEY, ...), so the suffix covers vendors added later too.
constexpr std::string_view kKeySuffix = "_API_KEY";

}  // namespace

bool is_secret_variable(std::string_view name) {
    for (auto secret : kSecretNames)
        if (name == secret) return true;
    return name.ends_with(kKeySuffix);
}

std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (!is_secret_variable(name)) entries.emplace_back(text);
    }
    return entries;
}

}  // namespace orvel_backend::agent
