#include "app/system_responses.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(HealthResponse,
    required("status", &R::status),
    required("database", &R::database),
    required("version", &R::version),
    required("min_compatible_version", &R::min_compatible_version),
    optional("detail", &R::detail).omit_when_absent())

MORVEX_RECORD_FIELDS(MeResponse,
    required("user_id", &R::user_id),
    optional("display_name", &R::display_name))

MORVEX_RECORD_FIELDS(ConnectionSummary,
    required("id", &R::id),
    required("name", &R::name))

MORVEX_RECORD_FIELDS(ConnectionsResponse,
    required("connections", &R::connections),
    required("default", &R::default_id))

// clang-format on

}  // namespace orvel_backend::models
