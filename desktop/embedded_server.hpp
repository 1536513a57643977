#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "db/pool.hpp"
#include "desktop/embedded_postgres.hpp"
#include "llm_core/provider.hpp"
#include "services/process_gate.hpp"

namespace orvel_desktop {

// What a successful start hands to the shell: the database server handle,
// which the shell keeps until its exit hook stops the server, and the backend
// pieces that live as long as the process.
struct EmbeddedServer {
    std::unique_ptr<EmbeddedPostgres> postgres;
    orvel_backend::db::Pool pool;
    std::string database_url;
    llm_core::SharedProvider llm_provider;
    std::shared_ptr<orvel_backend::services::process_gate::ProcessGate> process_gate;
};

// Brings up the embedded backend in its fixed order: data root, provider
// choice, PostgreSQL, database, pool, migrations, sweeps, process gate. The
// error is the text the shell shows the user. A failure after the server has
// started stops it again before returning.
std::expected<EmbeddedServer, std::string> start_embedded_server();

}  // namespace orvel_desktop
