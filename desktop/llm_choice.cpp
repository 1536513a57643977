#include "desktop/llm_choice.hpp"

#include "core/env.hpp"
#include "core/log.hpp"
#include "llm_core/anthropic_client.hpp"
#include "llm_core/gemini_client.hpp"
#include "llm_core/mock.hpp"

namespace orvel_desktop {

namespace log = orvel_backend::log;
namespace env = orvel_backend::env;

llm_core::SharedProvider select_llm_provider() {
    // Keys are used exactly as the environment holds them: a blank is a key.
    if (auto key = env::get("ANTHROPIC_API_KEY"); key && !key->empty()) {
        log::info("orvel_desktop", "Using Claude (Anthropic) as LLM provider");
        return std::make_shared<llm_core::claude::ClaudeProvider>(std::move(*key));
    }
    if (auto key = env::get("GEMINI_API_KEY"); key && !key->empty()) {
        log::info("orvel_desktop", "Using Gemini as LLM provider");
        return std::make_shared<llm_core::gemini::GeminiProvider>(std::move(*key));
    }
    log::info("orvel_desktop", "No LLM provider configured — LLM features disabled");
    return std::make_shared<llm_core::MockLlmProvider>("{}");
}

}  // namespace orvel_desktop
