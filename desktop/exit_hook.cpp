#include "desktop/exit_hook.hpp"

#include "core/log.hpp"

namespace orvel_desktop {

namespace log = orvel_backend::log;

void stop_embedded_postgres(PostgresSlot& slot) {
    std::lock_guard lock(slot.mutex);
    // The server's exit below is asked for, not a crash to recover from.
    slot.supervisor.reset();
    auto postgres = std::move(slot.postgres);
    if (!postgres) return;

    log::info("orvel_desktop", "Stopping embedded PostgreSQL...");
    if (auto stopped = postgres->stop(); stopped) {
        log::info("orvel_desktop", "PostgreSQL stopped");
    } else {
        // Destroying the handle below tries the stop once more.
        log::warn("orvel_desktop", "Stopping PostgreSQL failed: {}", stopped.error().message());
    }
    postgres.reset();
}

}  // namespace orvel_desktop
