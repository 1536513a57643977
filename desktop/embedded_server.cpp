#include "desktop/embedded_server.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "agent/background_process.hpp"
#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "app/assembly/router.hpp"
#include "core/env.hpp"
#include "http/layers.hpp"
#include "http/static_files.hpp"
#include "core/log.hpp"
#include "db/migration_repair.hpp"
#include "db/migrations.hpp"
#include "desktop/context/assets.hpp"
#include "desktop/context/configuration.hpp"
#include "desktop/data_root.hpp"
#include "desktop/llm_choice.hpp"
#include "desktop/native_addons.hpp"
#include "files/file_watcher.hpp"
#include "processes/process_gate.hpp"
#include "workflows/schedule_service.hpp"
#include "workflows/unified_workflow_run_service.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;
namespace db = orvel_backend::db;
namespace services = orvel_backend::services;
namespace http = orvel_backend::http;
namespace context = orvel_desktop::context;
using orvel_backend::AppError;

constexpr std::string_view kTarget = "orvel_desktop";
constexpr std::string_view kDatabase = "orvel";
constexpr std::uint16_t kDefaultPgPort = 5443;
constexpr std::uint16_t kDefaultServerPort = 3013;
// Background work draws from a pool of its own, small enough to leave the
// database room for the requests' pool.
constexpr db::PoolOptions kBackgroundPoolOptions{.max_connections = 2};

std::string text_of(const AppError& error) { return error.message(); }

// Brings the schema up to date: the repair of edited checksums never fails;
// a failed run ends start-up.
std::expected<void, std::string> migrate(const db::Pool& pool) {
    auto migrations = db::parse_migrations(db::embedded_migration_files());
    if (!migrations) return std::unexpected(text_of(migrations.error()));
    orvel_backend::migration_repair::repair_edited_checksums(pool, *migrations);
    if (auto applied = db::run_migrations(pool, *migrations); !applied) {
        log::error(kTarget, "Migration failed: {}", text_of(applied.error()));
        return std::unexpected(text_of(applied.error()));
    }
    log::info(kTarget, "Migrations complete");
    return {};
}

// Installs, starts and opens the database; the handle's destructor stops a
// started server when any later step fails.
std::expected<void, std::string> start_database(EmbeddedPostgres& postgres,
                                                const std::filesystem::path& data_root) {
    log::info(kTarget, "Setting up PostgreSQL (first run will download binaries)...");
    if (auto done = postgres.setup(); !done) return std::unexpected(text_of(done.error()));

    if (auto found = detect_pgvector(data_root / "pg"); !found)
        log::warn(kTarget, "pgvector installation failed (RAG features unavailable): {}", text_of(found.error()));
    if (auto installed = install_pdfium(data_root / "lib"); !installed)
        log::warn(kTarget, "pdfium installation failed (Smart Ingestion PDF rendering unavailable): {}",
                  text_of(installed.error()));

    log::info(kTarget, "Starting PostgreSQL on port {}...", postgres.settings().port);
    if (auto started = postgres.start(); !started) return std::unexpected(text_of(started.error()));

    auto exists = postgres.has_database(kDatabase);
    if (!exists) return std::unexpected(text_of(exists.error()));
    if (!*exists) {
        log::info(kTarget, "Creating database '{}'...", kDatabase);
        if (auto created = postgres.create_database(kDatabase); !created)
            return std::unexpected(text_of(created.error()));
    }
    return {};
}

// The interface's built files: the development build next to the working
// folder, the bundle's Resources folder, or a folder beside the executable,
// whichever exists first.
std::optional<std::filesystem::path> interface_folder() {
    std::vector<std::filesystem::path> candidates = {"../frontend/build"};
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto folder = executable.parent_path();
        if (folder.has_parent_path()) candidates.push_back(folder.parent_path() / "Resources" / "frontend");
        candidates.push_back(folder / "frontend");
    }
    for (const auto& candidate : candidates) {
        if (std::filesystem::exists(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// The interface stored in the executable, for browsers on this machine when no
// build folder is present: GET and HEAD only, HTML with the content policy.
http::Handler embedded_interface(std::shared_ptr<const std::atomic<std::uint16_t>> port) {
    return [port = std::move(port)](http::Request& request) -> orvel_backend::Result<http::Response> {
        if (request.method != http::Method::Get && request.method != http::Method::Head) {
            auto refusal = http::Response::empty(405);
            refusal.headers.set("allow", "GET,HEAD");
            return refusal;
        }
        auto asset = TRY(context::AssetTable::embedded().resolve_request(request.path));
        auto response = http::Response::bytes(200, asset.content_type, std::move(asset.bytes));
        if (asset.content_type.starts_with("text/html"))
            response.headers.set("content-security-policy", context::content_security_policy(port->load()));
        return response;
    };
}

// The interface answers every path it does not know with its start page, so
// that its own routes load on reload. Backend paths are kept out of that: an
// unknown one is a JSON 404, which callers can tell from a page.
http::Handler interface_fallback(http::Handler serve_interface) {
    return [serve_interface = std::move(serve_interface)](http::Request& request) -> orvel_backend::Result<http::Response> {
        if (request.path == "/api" || request.path.starts_with("/api/"))
            return std::unexpected(orvel_backend::AppError::not_found("not found"));
        return serve_interface(request);
    };
}

orvel_backend::AppState build_state(const std::filesystem::path& data_root, orvel_backend::db::Pool pool,
                                    orvel_backend::db::Pool background_pool, std::string database_url,
                                    llm_core::SharedProvider llm_provider,
                                    std::shared_ptr<services::process_gate::ProcessGate> process_gate) {
    auto registry = std::make_shared<orvel_backend::ConnectionRegistry>("default");
    registry->register_connection({"default", "Local", pool, std::nullopt, std::nullopt});
    return orvel_backend::AppState{std::move(pool),
                                   std::move(background_pool),
                                   std::move(database_url),
                                   (data_root / "snapshots").string(),
                                   std::move(registry),
                                   std::move(llm_provider),
                                   nullptr,
                                   nullptr,
                                   std::move(process_gate)};
}

// Builds the router with the interface's files as fallback, binds
// 127.0.0.1 and starts serving. Binding comes before anything starts, so a
// port that is taken leaves nothing running.
std::expected<std::pair<std::uint16_t, std::unique_ptr<http::Server>>, std::string> serve(
    const orvel_backend::AppState& state) {
    auto port = orvel_backend::env::port_from("ORVEL_SERVER_PORT", kDefaultServerPort);
    auto router = orvel_backend::lib::build_router(state);
    // The page's content policy names the port really bound, which with
    // port 0 is known only after binding.
    auto bound_port = std::make_shared<std::atomic<std::uint16_t>>(port);
    if (!router) return std::unexpected(text_of(router.error()));
    if (auto folder = interface_folder()) {
        log::info(kTarget, "Serving frontend from {}", folder->string());
        router->fallback(interface_fallback(http::static_files(*folder)));
    } else {
        log::info(kTarget, "Frontend build directory not found — serving the embedded interface");
        router->fallback(interface_fallback(embedded_interface(bound_port)));
    }

    auto cors = http::CorsPolicy::from_env();
    if (!cors) return std::unexpected(text_of(cors.error()));
    http::ServerOptions options;
    options.trusted_origins = cors->allowed_origins;
    auto server = std::make_unique<http::Server>(std::move(*router), std::move(options));

    auto address = fmt::format("127.0.0.1:{}", port);
    auto bound = server->bind(port);
    if (!bound) {
        return std::unexpected(fmt::format(
            "Failed to bind {}: {}\nRun `lsof -i :{}` to see what's holding the port.\nStop the conflicting "
            "process, or override with ORVEL_SERVER_PORT.",
            address, bound.error().message(), port));
    }
    // With port 0 the system chose the port: report the one really bound.
    address = fmt::format("127.0.0.1:{}", *bound);
    bound_port->store(*bound);
    if (auto started = server->start(); !started) return std::unexpected(text_of(started.error()));
    log::info(kTarget, "API server listening on http://{}", address);
    return std::pair{*bound, std::move(server)};
}

}  // namespace

std::expected<EmbeddedServer, std::string> start_embedded_server() {
    auto data_root = orvel_home();
    if (auto made = ensure_data_dirs(data_root); !made) return std::unexpected(made.error().message());
    log::info(kTarget, "Orvel home: {}", data_root.string());

    auto llm_provider = select_llm_provider();
    auto pg_port = orvel_backend::env::port_from("ORVEL_PG_PORT", kDefaultPgPort);

    auto lock = check_postmaster_pid(data_root / "data");
    if (!lock) return std::unexpected(text_of(lock.error()));
    auto settings = settings_for_data_root(data_root, pg_port);
    if (!settings) return std::unexpected(text_of(settings.error()));
    auto postgres = std::make_unique<EmbeddedPostgres>(std::move(*settings), std::move(*lock));

    if (auto started = start_database(*postgres, data_root); !started) return std::unexpected(started.error());

    auto database_url = postgres->connection_url(kDatabase);
    log::info(kTarget, "Database ready");
    auto pool = db::Pool::connect(database_url);
    if (!pool) return std::unexpected(text_of(pool.error()));
    auto background_pool = db::Pool::connect(database_url, kBackgroundPoolOptions);
    if (!background_pool) return std::unexpected(text_of(background_pool.error()));

    if (auto migrated = migrate(*pool); !migrated) return std::unexpected(migrated.error());

    services::unified_workflow_run_service::sweep_orphan_runs(*background_pool);
    auto process_gate = services::process_gate::load(*background_pool);
    if (!process_gate) return std::unexpected(text_of(process_gate.error()));
    auto state = build_state(data_root, std::move(*pool), std::move(*background_pool), std::move(database_url),
                             std::move(llm_provider), std::move(*process_gate));
    services::schedule_service::release_stale_claims(state.background_pool);
    state.background_processes = std::make_shared<orvel_backend::agent::background_process::BackgroundProcessRegistry>(
        data_root / "background_processes");
    state.agent_streams = std::make_shared<orvel_backend::agent::streams::StreamMap>();
    state.running_turns = std::make_shared<orvel_backend::agent::running_turns::RunningTurns>();
    if (auto watcher = services::file_watcher::FileWatcher::create(); watcher) {
        (*watcher)->start();
        state.file_watcher = std::move(*watcher);
    } else {
        log::warn(kTarget, "File watcher unavailable: {} — live file refresh disabled", text_of(watcher.error()));
    }

    auto served = serve(state);
    if (!served) return std::unexpected(served.error());
    return EmbeddedServer{served->first, std::move(postgres), std::move(state), std::move(served->second)};
}

}  // namespace orvel_desktop
