#include "llm/llm_key_summary.hpp"

#include <nlohmann/json.hpp>

#include "core/record_codec.hpp"
#include "llm_core/secret_hint.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(LlmKeySummary,
    required("provider", &R::provider),
    required("key_hint", &R::key_hint),
    optional("base_url", &R::base_url).omit_when_absent(),
    optional("model", &R::model).omit_when_absent())

// clang-format on

namespace {

std::optional<std::string> string_member(const nlohmann::json& element, const char* name) {
    auto found = element.find(name);
    if (found == element.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::string key_hint(std::string_view key) {
    return llm_core::secrets::mask_secret(key);
}

std::vector<LlmKeySummary> summaries_from_gateway(const nlohmann::json& reply) {
    std::vector<LlmKeySummary> summaries;
    if (!reply.is_object()) return summaries;
    auto keys = reply.find("keys");
    if (keys == reply.end() || !keys->is_array()) return summaries;
    for (const auto& element : *keys) {
        if (!element.is_object()) continue;
        auto provider = string_member(element, "provider");
        auto hint = string_member(element, "key_hint");
        if (!provider || !hint) continue;
        summaries.push_back({*provider, *hint, string_member(element, "base_url"), string_member(element, "model")});
    }
    return summaries;
}

}  // namespace orvel_backend::models
