#pragma once

// One provider key as the LLM settings show it: never the key itself, only
// its hint and what is stored with it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/record.hpp"

namespace orvel_backend::models {

struct LlmKeySummary {
    std::string provider;
    std::string key_hint;
    std::optional<std::string> base_url;  // left out of the JSON when absent
    std::optional<std::string> model;     // likewise
};
MORVEX_RECORD(LlmKeySummary);

// The key's display hint (llm_core::secrets::mask_secret): "****" below 16
// bytes, else "****" and at most the last four bytes.
std::string key_hint(std::string_view key);

// The entries of a hosted key gateway's reply: elements of its `keys` array
// whose `provider` and `key_hint` are strings; `base_url` and `model` only
// when they are strings. A `keys` value that is not an array gives none.
std::vector<LlmKeySummary> summaries_from_gateway(const nlohmann::json& reply);

}  // namespace orvel_backend::models
