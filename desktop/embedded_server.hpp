#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "desktop/embedded_postgres.hpp"
#include "http/server.hpp"

namespace orvel_desktop {

// What a successful start hands to the shell: the HTTP port, the database
// server handle, which the shell keeps until its exit hook stops the server,
// and the serving backend, which lives as long as the process.
struct EmbeddedServer {
    std::uint16_t port;
    std::unique_ptr<EmbeddedPostgres> postgres;
    orvel_backend::AppState state;
    std::unique_ptr<orvel_backend::http::Server> http_server;
};

// Brings up the embedded backend in its fixed order: data root, provider
// choice, PostgreSQL, database, pool, migrations, sweeps, process gate,
// application state, router, and the HTTP server on 127.0.0.1. The error is
// the text the shell shows the user. A failure after PostgreSQL has started
// stops it again before returning.
std::expected<EmbeddedServer, std::string> start_embedded_server();

}  // namespace orvel_desktop
