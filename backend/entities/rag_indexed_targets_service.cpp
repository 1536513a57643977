#include "entities/rag_indexed_targets_service.hpp"

#include <optional>

#include "core/log.hpp"
#include "db/connection.hpp"

namespace orvel_backend::services::rag_indexed_targets_service {
namespace {

std::optional<std::string_view> job_kind_of(std::string_view change_type) {
    if (change_type == "create" || change_type == "update") return "embed_entity_row";
    if (change_type == "delete") return "delete_chunks";
    return std::nullopt;
}

}  // namespace

Result<void> enqueue_job(db::Connection& connection, std::string_view job_kind,
                         const nlohmann::json& target_ref) {
    TRY(connection.execute("INSERT INTO rag_ingestion_jobs (job_kind, target_ref) VALUES ($1, $2::jsonb)",
                           job_kind, target_ref));
    return {};
}

void enqueue_row_reindex(row_storage::DbHandle handle, const Uuid& entity_type_id, const Uuid& row_id,
                         std::string_view change_type) {
    auto job_kind = job_kind_of(change_type);
    if (!job_kind) return;
    auto lease = handle.lease();
    if (!lease) return;
    auto& connection = lease->connection();
    // Inside a write's transaction a failed statement would doom the write;
    // outside one the savepoint is refused and not needed.
    bool has_savepoint = connection.execute("SAVEPOINT rag_reindex").has_value();
    auto undo = [&] {
        if (has_savepoint) (void)connection.execute("ROLLBACK TO SAVEPOINT rag_reindex");
    };
    auto enrolled = connection.query_one(
        "SELECT EXISTS(SELECT 1 FROM rag_indexed_entity_types WHERE entity_type_id = $1) AS enrolled",
        entity_type_id);
    if (!enrolled) return undo();
    auto is_enrolled = enrolled->boolean("enrolled");
    if (!is_enrolled || !*is_enrolled) {
        if (has_savepoint) (void)connection.execute("RELEASE SAVEPOINT rag_reindex");
        return;
    }
    auto queued = enqueue_job(connection, *job_kind, nlohmann::json{{"row_id", row_id.to_string()}});
    if (!queued) {
        undo();
        log::warn(kLogTarget, "[rag] failed to enqueue ingestion job for row {} ({}): {}", row_id.to_string(),
                  *job_kind, queued.error().fmt());
        return;
    }
    if (has_savepoint) (void)connection.execute("RELEASE SAVEPOINT rag_reindex");
    log::debug(kLogTarget, "[rag] enqueued ingestion job for row {} ({})", row_id.to_string(), *job_kind);
}

}  // namespace orvel_backend::services::rag_indexed_targets_service
