#include "db/migration_repair.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace orvel_backend::migration_repair {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::migration_repair";

Result<bool> repair(const db::Pool& pool, const db::Migration& migration) {
    auto connection = TRY(pool.acquire());
    auto updated = TRY(connection->execute(
        "UPDATE _schema_migrations SET checksum = $2 WHERE version = $1 AND checksum <> $2",
        static_cast<long long>(migration.version), migration.checksum));
    return updated.affected() > 0;
}

}  // namespace

void repair_edited_checksums(const db::Pool& pool, const std::vector<db::Migration>& migrations) {
    for (const auto& migration : migrations) {
        if (std::ranges::find(kEditedMigrations, migration.version) == kEditedMigrations.end()) continue;
        auto repaired = repair(pool, migration);
        if (!repaired) {
            log::debug(kLogTarget, "Checksum repair skipped for {}: {}", migration.version,
                       repaired.error().message());
        } else if (*repaired) {
            log::info(kLogTarget, "Repaired stored checksum for edited migration {}", migration.version);
        }
    }
}

}  // namespace orvel_backend::migration_repair
