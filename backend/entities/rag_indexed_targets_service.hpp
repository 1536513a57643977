#pragma once

// Re-index requests of row writes: when a row of an entity type enrolled
// for retrieval is created, changed or deleted, a job for the ingestion
// worker is queued (embed the row again, or drop its chunks).

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::services::rag_indexed_targets_service {

inline constexpr std::string_view kLogTarget = "orvel_backend::services::rag_indexed_targets_service";

// Inserts one queued job; no deduplication.
Result<void> enqueue_job(db::Connection& connection, std::string_view job_kind,
                         const nlohmann::json& target_ref);

// Queues "embed_entity_row" for a "create" or "update", "delete_chunks" for a
// "delete", when the type is enrolled; any other change type queues nothing.
// Never fails the write it follows: a failure is logged and, inside the
// write's transaction, undone alone under a savepoint.
void enqueue_row_reindex(row_storage::DbHandle handle, const Uuid& entity_type_id, const Uuid& row_id,
                         std::string_view change_type);

}  // namespace orvel_backend::services::rag_indexed_targets_service
