#include "entities/orchestration_responses.hpp"

namespace orvel_backend::models {

// clang-format off

MORVEX_RECORD_FIELDS(CountResponse,
    required("count", &R::count))

MORVEX_RECORD_FIELDS(BulkDeleteResult,
    required("deleted", &R::deleted))

MORVEX_RECORD_FIELDS(BulkActionResult,
    required("processed", &R::processed),
    defaulted("errors", &R::errors).omit_when_empty())

// clang-format on

}  // namespace orvel_backend::models
