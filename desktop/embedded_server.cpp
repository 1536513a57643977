#include "desktop/embedded_server.hpp"

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "db/migration_repair.hpp"
#include "db/migrations.hpp"
#include "desktop/data_root.hpp"
#include "desktop/llm_choice.hpp"
#include "desktop/native_addons.hpp"
#include "services/process_gate.hpp"
#include "services/schedule_service.hpp"
#include "services/unified_workflow_run_service.hpp"

namespace orvel_desktop {
namespace {

namespace log = orvel_backend::log;
namespace db = orvel_backend::db;
namespace services = orvel_backend::services;
using orvel_backend::AppError;

constexpr std::string_view kTarget = "orvel_desktop";
constexpr std::string_view kDatabase = "orvel";
constexpr std::uint16_t kDefaultPgPort = 5443;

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

    if (auto migrated = migrate(*pool); !migrated) return std::unexpected(migrated.error());

    services::unified_workflow_run_service::sweep_orphan_runs(*pool);
    auto process_gate = services::process_gate::load(*pool);
    if (!process_gate) return std::unexpected(text_of(process_gate.error()));
    services::schedule_service::release_stale_claims(*pool);

    return EmbeddedServer{std::move(postgres), std::move(*pool), std::move(database_url),
                          std::move(llm_provider), std::move(*process_gate)};
}

}  // namespace orvel_desktop
