#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace orvel_backend::db {

// A migration file as embedded at build time: its file name without ".sql"
// ("20260228000001_initial_schema") and its exact bytes.
struct EmbeddedMigrationFile {
    std::string_view name;
    std::string_view sql;
};
const std::vector<EmbeddedMigrationFile>& embedded_migration_files();

struct Migration {
    std::int64_t version;
    std::string description;  // the file name's description, underscores read as blanks
    std::string_view sql;
    Bytes checksum;  // SHA-384 of the SQL's bytes
};

// The embedded files as migrations in ascending version order; an unreadable
// file name is an internal error.
Result<std::vector<Migration>> parse_migrations(const std::vector<EmbeddedMigrationFile>& files);

// Applies every migration not yet applied, each in its own transaction with its
// ledger row, under a database-wide advisory lock.
Result<void> run_migrations(const Pool& pool, const std::vector<Migration>& migrations);

}  // namespace orvel_backend::db
