#include "llm/llm_settings_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(UpdateLlmSettingsRequest,
    optional("provider", &R::provider),
    optional("api_key", &R::api_key),
    three_state("active_provider", &R::active_provider),
    optional("base_url", &R::base_url),
    optional("model", &R::model),
    optional("default_next_turn_n", &R::default_next_turn_n),
    three_state("active_cloud_model_id", &R::active_cloud_model_id))

MORVEX_RECORD_FIELDS(LlmSettingsResponse,
    required("keys", &R::keys),
    optional("active_provider", &R::active_provider),
    required("local_mode", &R::local_mode),
    required("default_next_turn_n", &R::default_next_turn_n),
    required("use_local", &R::use_local),
    optional("active_local_provider_id", &R::active_local_provider_id).omit_when_absent(),
    optional("active_cloud_model_id", &R::active_cloud_model_id).omit_when_absent())

// clang-format on

}  // namespace orvel_backend::models
