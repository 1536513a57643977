#pragma once

// The JSON bodies of GET, PATCH and DELETE /api/settings/llm.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "llm/llm_key_summary.hpp"

namespace orvel_backend::models {

// Every field optional. `provider`, `base_url` and `model` count only with
// an `api_key`. For the two selections, null clears and absence keeps.
struct UpdateLlmSettingsRequest {
    std::optional<std::string> provider;
    std::optional<std::string> api_key;  // a secret: never log or echo it
    std::optional<std::optional<std::string>> active_provider;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::int32_t> default_next_turn_n;
    std::optional<std::optional<Uuid>> active_cloud_model_id;
};
MORVEX_RECORD(UpdateLlmSettingsRequest);

// Keys appear only as hints.
struct LlmSettingsResponse {
    std::vector<LlmKeySummary> keys;
    std::optional<std::string> active_provider;  // always written, null when none
    bool local_mode = true;
    std::int32_t default_next_turn_n = 5;
    bool use_local = false;
    std::optional<Uuid> active_local_provider_id;  // left out when none
    std::optional<Uuid> active_cloud_model_id;     // left out when none
};
MORVEX_RECORD(LlmSettingsResponse);

}  // namespace orvel_backend::models
