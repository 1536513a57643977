#include "db/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "core/hash.hpp"
#include "core/log.hpp"

namespace orvel_backend::db {
namespace {

using Clock = std::chrono::steady_clock;

// The ledger: one row per applied migration.
constexpr std::string_view kCreateLedgerSql = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMPTZ NOT NULL DEFAULT now(),
    success BOOLEAN NOT NULL,
    checksum BYTEA NOT NULL,
    execution_time BIGINT NOT NULL
))";

AppError partially_applied(std::int64_t version) {
    return AppError::internal(fmt::format(
        "migration {} is partially applied; fix and remove its row in _schema_migrations", version));
}
AppError missing(std::int64_t version) {
    return AppError::internal(fmt::format(
        "migration {} was previously applied but is missing in the resolved migrations", version));
}
AppError modified(std::int64_t version) {
    return AppError::internal(
        fmt::format("migration {} was previously applied but has been modified", version));
}
AppError failed(std::int64_t version, const AppError& error) {
    return AppError::internal(fmt::format("migration {} failed: {}", version, error.message()));
}

Result<Migration> parse_migration(const EmbeddedMigrationFile& file) {
    auto separator = file.name.find('_');
    std::int64_t version = 0;
    const char* version_end = file.name.data() + std::min(separator, file.name.size());
    auto [end, status] = std::from_chars(file.name.data(), version_end, version);
    if (separator == std::string_view::npos || separator == 0 || status != std::errc() ||
        end != version_end) {
        return std::unexpected(AppError::internal(
            fmt::format("migration file name \"{}\" is not <version>_<description>", file.name)));
    }
    std::string description(file.name.substr(separator + 1));
    std::ranges::replace(description, '_', ' ');
    return Migration{version, std::move(description), file.sql, hash::sha384(file.sql)};
}

// Two runs on one database must never overlap, while runs on different
// databases of one server must not wait for each other: the lock key is the
// first 8 bytes of the SHA-256 of the database's name, read big-endian.
Result<std::int64_t> lock_key(Connection& connection) {
    auto row = TRY(connection.query_one("SELECT current_database()"));
    auto digest = hash::sha256(TRY(row.text(0)));
    std::uint64_t key = 0;
    for (int index = 0; index < 8; ++index) key = (key << 8) | digest[static_cast<std::size_t>(index)];
    return static_cast<std::int64_t>(key);
}

// The migration's SQL and its ledger row, inside the caller's transaction.
Result<void> run_and_record(Connection& connection, const Migration& migration) {
    // The pool's statement limit is meant for requests; a migration on a
    // large database may take longer, and cutting it would stop every start.
    TRY(connection.execute_script("SET LOCAL statement_timeout = 0"));
    TRY(connection.execute_script(migration.sql));
    TRY(connection.execute(
        "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
        "VALUES ($1, $2, TRUE, $3, -1)",
        static_cast<long long>(migration.version), migration.description, migration.checksum));
    return {};
}

// The migration's SQL and its ledger row commit together, so a failure
// leaves neither behind. The transaction is spelt out rather than taken from
// the pool: it must run on the session that holds the run's advisory lock.
Result<void> commit_migration(Connection& connection, const Migration& migration) {
    TRY(connection.execute_script("BEGIN"));
    if (auto recorded = run_and_record(connection, migration); !recorded) {
        // The migration's own error is what the caller must see; a failed
        // rollback only means the session is gone, and its transaction with it.
        if (auto rolled_back = connection.execute_script("ROLLBACK"); !rolled_back)
            log::warn("orvel_backend::db", "Rollback of migration {} failed: {}", migration.version,
                      rolled_back.error().message());
        return recorded;
    }
    return connection.execute_script("COMMIT");
}

Result<void> apply(Connection& connection, const Migration& migration) {
    auto started = Clock::now();
    auto committed = commit_migration(connection, migration);
    if (!committed) return std::unexpected(failed(migration.version, committed.error()));
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
    TRY(connection.execute("UPDATE _schema_migrations SET execution_time = $1 WHERE version = $2",
                           static_cast<long long>(elapsed), static_cast<long long>(migration.version)));
    return {};
}

Result<void> apply_pending(Connection& connection, const std::vector<Migration>& migrations) {
    TRY(connection.execute_script(kCreateLedgerSql));

    if (auto row = TRY(connection.query_opt(
            "SELECT version FROM _schema_migrations WHERE NOT success ORDER BY version LIMIT 1"))) {
        return std::unexpected(partially_applied(TRY(row->int64(0))));
    }

    std::map<std::int64_t, Bytes> applied;
    auto ledger =
        TRY(connection.execute("SELECT version, checksum FROM _schema_migrations ORDER BY version"));
    for (const auto& row : ledger.rows())
        applied.emplace(TRY(row.int64("version")), TRY(row.bytea("checksum")));

    for (const auto& [version, checksum] : applied) {
        bool is_known =
            std::ranges::any_of(migrations, [&](const Migration& m) { return m.version == version; });
        if (!is_known) return std::unexpected(missing(version));
    }

    // The walk is in version order whatever order the caller's list is in.
    std::vector<const Migration*> ordered;
    for (const auto& migration : migrations) ordered.push_back(&migration);
    std::ranges::stable_sort(ordered, {}, &Migration::version);
    for (const auto* migration : ordered) {
        auto found = applied.find(migration->version);
        if (found == applied.end()) {
            TRY(apply(connection, *migration));
        } else if (found->second != migration->checksum) {
            return std::unexpected(modified(migration->version));
        }
    }
    return {};
}

}  // namespace

Result<std::vector<Migration>> parse_migrations(const std::vector<EmbeddedMigrationFile>& files) {
    std::vector<Migration> migrations;
    migrations.reserve(files.size());
    for (const auto& file : files) migrations.push_back(TRY(parse_migration(file)));
    std::ranges::stable_sort(migrations, {}, &Migration::version);
    auto duplicate = std::ranges::adjacent_find(migrations, {}, &Migration::version);
    if (duplicate != migrations.end()) {
        return std::unexpected(AppError::internal(
            fmt::format("duplicate migration version {}: \"{}\" and \"{}\"", duplicate->version,
                        duplicate->description, std::next(duplicate)->description)));
    }
    return migrations;
}

Result<void> run_migrations(const Pool& pool, const std::vector<Migration>& migrations) {
    auto connection = TRY(pool.acquire());
    auto key = static_cast<long long>(TRY(lock_key(*connection)));
    TRY(connection->execute("SELECT pg_advisory_lock($1::bigint)", key));
    auto outcome = apply_pending(*connection, migrations);
    // Released after a failure too: the connection goes back to the pool, and
    // a lock kept on it would stall every later run on this database.
    auto unlocked = connection->execute("SELECT pg_advisory_unlock($1::bigint)", key);
    if (!outcome) return outcome;
    if (!unlocked) return std::unexpected(unlocked.error());
    return {};
}

}  // namespace orvel_backend::db
