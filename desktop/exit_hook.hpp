#pragma once

#include <memory>
#include <mutex>

#include "desktop/embedded_postgres.hpp"
#include "desktop/postgres_supervisor.hpp"

namespace orvel_desktop {

// Holds the PostgreSQL handle from a successful start until the first exit
// event takes it out; later exit events find it empty. The supervisor that
// restarts a crashed server lives beside it and goes first.
struct PostgresSlot {
    std::mutex mutex;
    std::unique_ptr<EmbeddedPostgres> postgres;
    std::unique_ptr<PostgresSupervisor> supervisor;  // uses *postgres while it lives
};

// The exit hook: ends the supervision, then stops the embedded PostgreSQL,
// once per process.
void stop_embedded_postgres(PostgresSlot& slot);

}  // namespace orvel_desktop
