#pragma once

#include "llm_core/provider.hpp"

namespace orvel_desktop {

// The process-wide fallback provider, chosen once at start from
// ANTHROPIC_API_KEY, then GEMINI_API_KEY, else the mock. Never fails and
// touches no network.
llm_core::SharedProvider select_llm_provider();

}  // namespace orvel_desktop
