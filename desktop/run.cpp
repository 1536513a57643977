#include "desktop/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <pthread.h>

#include "core/log.hpp"
#include "desktop/context/desktop_context.hpp"
#include "desktop/data_root.hpp"
#include "desktop/dotenv.hpp"
#include "desktop/embedded_server.hpp"
#include "desktop/exit_hook.hpp"
#include "desktop/fatal.hpp"
#include "desktop/logging.hpp"
#include "desktop/runtime.hpp"
#include "desktop/shell/window.hpp"
#include "desktop/web_backend_flag.hpp"
#include "files/file_watcher.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;

// SIGINT and SIGTERM are blocked in every thread (threads inherit the mask of
// the thread that creates them) and taken by the main thread once start-up is
// over: by sigwait without a display, by the window's event loop with one. An
// early signal thus waits until the backend can stop cleanly.
sigset_t exit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

pthread_t main_thread;

// A thread that a library started before main() may still take the signal;
// it hands it on to the main thread, where it stays pending until taken.
extern "C" void forward_to_main_thread(int signal) { pthread_kill(main_thread, signal); }

void block_exit_signals() {
    main_thread = pthread_self();
    auto signals = exit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    struct sigaction forward {};
    forward.sa_handler = forward_to_main_thread;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGTERM, &forward, nullptr);
}

// Without a display there is no window and no event loop: the process serves
// the backend until it is asked to end.
void wait_for_exit_request() {
    auto signals = exit_signals();
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    log::info("orvel_desktop", "Exit requested (signal {})", signal);
}

constexpr std::string_view kStartFailureTitle = "Morvex could not start";

// The start-up failure box; without a display its text goes to the standard
// error stream instead.
void show_start_failure(const std::string& error) {
    std::string text = fmt::format(
        "The embedded database/server failed to start:\n\n{}\n\nDetails are in the log directory:\n{}",
        error, log_dir().string());
    if (shell::has_display()) {
        shell::show_error_box(kStartFailureTitle, text);
        return;
    }
    std::fprintf(stderr, "%s\n\n%s\n", std::string(kStartFailureTitle).c_str(), text.c_str());
}

constexpr std::string_view kDatabaseLostTitle = "Morvex lost its database";

// The embedded server died and every restart failed: the backend cannot serve
// until the program starts again. The log and /health say so already; a
// window says it to the user. Runs on the supervisor's thread.
void report_lost_database(bool has_display, const std::string& reason) {
    if (!has_display) return;
    shell::post_error_box(
        std::string(kDatabaseLostTitle),
        fmt::format("The embedded database stopped and could not be restarted:\n\n{}\n\nQuit and start "
                    "Morvex again. Details are in the log directory:\n{}",
                    reason, log_dir().string()));
}

// Watches the embedded PostgreSQL server from now on and restarts it when it
// dies; the slot holds the supervisor, so the exit hook ends it before the
// server's orderly stop.
void supervise(PostgresSlot& slot, const orvel_backend::AppState& state) {
    // Asked here, on the main thread: the first call initialises GTK.
    bool has_display = shell::has_display();
    slot.supervisor = std::make_unique<PostgresSupervisor>(
        *slot.postgres, std::vector{state.pool, state.background_pool}, state.database_status,
        [has_display](const std::string& reason) { report_lost_database(has_display, reason); });
}

// The application context is built only once the backend is ready; a failure
// there is unrecoverable.
context::DesktopContext build_context(LoggingHandle& logging) {
    auto built = context::build_context_on_large_stack();
    if (!built) {
        std::fprintf(stderr, "%s\n", context::context_creation_failed_message().c_str());
        logging.flush();
        std::_Exit(101);
    }
    return std::move(*built);
}

// The window's life: the close of the main window (or SIGINT/SIGTERM) is the
// exit-requested event and the end of the event loop the exit event; both
// stop PostgreSQL, which the slot makes happen once.
void run_window(const context::DesktopContext& desktop, PostgresSlot& slot, std::uint16_t backend_port,
                bool is_web_backend) {
    shell::ShellOptions options;
    options.backend_port = backend_port;
    if (is_web_backend) options.start_url = desktop.configuration.build.development_url;
    options.store_folder = orvel_home() / "stores";
    options.web_data_folder = orvel_home() / "webview";
    options.on_event = [&slot](shell::RunEvent) { stop_embedded_postgres(slot); };
    shell::run_main_window(desktop, options);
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
        supervise(slot, started->state);
        server = std::move(*started);
    }

    auto desktop = build_context(logging);
    if (shell::has_display()) {
        run_window(desktop, slot, server ? server->port : context::kDefaultBackendPort, is_web_backend);
    } else {
        wait_for_exit_request();
        stop_embedded_postgres(slot);
    }
    // Its thread ends and the sockets see the event stream close before the
    // process does.
    if (server && server->state.file_watcher) server->state.file_watcher->stop();
    logging.flush();
    // The runtime's threads and the backend's tasks are never shut down; the
    // process ends here.
    std::_Exit(0);
}

}  // namespace orvel_desktop
