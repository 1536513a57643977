#include "llm_core/provider.hpp"

#include <fmt/format.h>

namespace llm_core {

std::string LlmError::to_string() const {
    switch (kind) {
        case Kind::Http:
            return "HTTP error: " + message;
        case Kind::Api:
            return fmt::format("API error from {}: status {} - {}", provider, status, body);
        case Kind::Parse:
            return "Parse error: " + message;
        case Kind::Timeout:
            return "Timeout";
        case Kind::RateLimited:
            return fmt::format("Rate limited by {} (upstream 429): {}", provider, body);
    }
    return message;
}

}  // namespace llm_core
