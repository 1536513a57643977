#include "llm/local_provider_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(LocalProvider,
    required("id", &R::id),
    required("user_id", &R::user_id),
    required("name", &R::name),
    required("kind", &R::kind),
    required("base_url", &R::base_url),
    required("model", &R::model),
    required("key_hint", &R::key_hint),
    required("created_at", &R::created_at),
    required("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(LocalProviderList,
    required("providers", &R::providers),
    required("use_local", &R::use_local),
    optional("active_local_provider_id", &R::active_local_provider_id))

MORVEX_RECORD_FIELDS(CreateLocalProviderRequest,
    required("name", &R::name),
    required("kind", &R::kind),
    required("base_url", &R::base_url),
    required("model", &R::model),
    // The array form may leave the key off its end.
    optional("api_key", &R::api_key).omit_when_absent())

MORVEX_RECORD_FIELDS(UpdateLocalProviderRequest,
    optional("name", &R::name),
    optional("kind", &R::kind),
    optional("base_url", &R::base_url),
    optional("model", &R::model),
    three_state("api_key", &R::api_key))

MORVEX_RECORD_FIELDS(SetActiveLocalProviderRequest,
    optional("id", &R::id))

MORVEX_RECORD_FIELDS(SetUseLocalRequest,
    required("enabled", &R::enabled))

// clang-format on

}  // namespace orvel_backend::models
