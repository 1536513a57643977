#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "db/migrations.hpp"

namespace orvel_backend::migration_repair {

// Migrations whose SQL was edited after databases had applied the earlier
// text; their stored checksums are brought up to date before the run.
inline constexpr std::array<std::int64_t, 3> kEditedMigrations = {20260513000006, 20260513000007,
                                                                  20260514000004};

// Rewrites the stored checksum of each edited migration in the list whose
// ledger row holds another one. Never fails: a database without a ledger, or
// any other error, only skips that migration.
void repair_edited_checksums(const db::Pool& pool, const std::vector<db::Migration>& migrations);

}  // namespace orvel_backend::migration_repair
