#include "desktop/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <pthread.h>

#include "core/log.hpp"
#include "desktop/data_root.hpp"
#include "desktop/dotenv.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/exit_hook.hpp"
#include "desktop/fatal.hpp"
#include "desktop/logging.hpp"
#include "desktop/runtime.hpp"
#include "desktop/web_backend_flag.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;

// SIGINT and SIGTERM are blocked in every thread (threads inherit the mask of
// the thread that creates them) and taken synchronously by the main thread once
// start-up is over, so an early signal waits until the backend can stop cleanly.
sigset_t exit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

void block_exit_signals() {
    auto signals = exit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Stands in for the window's event loop until the window exists: the process
// serves until it is asked to end.
void wait_for_exit_request() {
    auto signals = exit_signals();
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    log::info("orvel_desktop", "Exit requested (signal {})", signal);
}

// Stands in for the start-up failure box until the window exists.
void show_start_failure(const std::string& error) {
    std::string text = fmt::format(
        "The embedded database/server failed to start:\n\n{}\n\nDetails are in the log directory:\n{}",
        error, log_dir().string());
    std::fprintf(stderr, "Morvex could not start\n\n%s\n", text.c_str());
}

}  // namespace

void run() {
    block_exit_signals();
    // A closed standard output must lose console lines, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto logging = setup_logging();
    load_dotenv(std::filesystem::current_path());
    bootstrap_keys();
    bool is_web_backend = web_backend_mode();

    std::shared_ptr<Runtime> runtime;
    try {
        runtime = Runtime::start();
    } catch (const std::exception& failure) {
        fatal(fmt::format("failed to create the async runtime: {}", failure.what()));
    }

    PostgresSlot slot;
    std::optional<EmbeddedServer> server;
    if (is_web_backend) {
        log::info("orvel_desktop",
                  "ORVEL_USE_WEB_BACKEND set — skipping embedded server, frontend will proxy to dev-web backend");
    } else {
        auto started = start_embedded_server();
        if (!started) {
            log::error("orvel_desktop", "Failed to start embedded server: {}", started.error());
            show_start_failure(started.error());
            logging.flush();
            std::_Exit(1);
        }
        log::info("orvel_desktop", "Embedded server ready on port {}", started->port);
        slot.postgres = std::move(started->postgres);
        server = std::move(*started);
    }

    wait_for_exit_request();
    stop_embedded_postgres(slot);
    logging.flush();
    // The runtime's threads and the backend's tasks are never shut down; the
    // process ends here.
    std::_Exit(0);
}

}  // namespace orvel_desktop
