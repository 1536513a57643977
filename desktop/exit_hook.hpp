#pragma once

#include <memory>
#include <mutex>

#include "desktop/embedded_postgres.hpp"

namespace orvel_desktop {

// Holds the PostgreSQL handle from a successful start until the first exit
// event takes it out; later exit events find it empty.
struct PostgresSlot {
    std::mutex mutex;
    std::unique_ptr<EmbeddedPostgres> postgres;
};

// The exit hook: stops the embedded PostgreSQL once per process.
void stop_embedded_postgres(PostgresSlot& slot);

}  // namespace orvel_desktop
