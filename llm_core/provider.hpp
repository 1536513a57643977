#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace llm_core {

// One language-model provider behind a common interface. Holders share one
// instance freely across threads. The streaming operations arrive with the
// provider clients; until then a provider is its identity and configuration.
class LlmProvider {
public:
    virtual ~LlmProvider() = default;
    // "claude", "gemini", "mock", ...
    virtual std::string_view provider_name() const = 0;
    virtual const std::string& model() const = 0;
};

using SharedProvider = std::shared_ptr<const LlmProvider>;

}  // namespace llm_core
