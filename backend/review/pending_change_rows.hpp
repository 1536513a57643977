#pragma once

// The statements' shared column list of pending_entity_changes and its
// decoding, for the two service files of the queue.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "db/connection.hpp"
#include "review/pending_entity_changes.hpp"

namespace orvel_backend::services::pending_change_service::rows {

// The fourteen columns in record order; timestamps come as microseconds
// since the epoch, read independently of the session's time zone.
const std::string& change_columns();
// The fourteen columns and `row_updated_at`, the version of the target row
// recorded when the change was proposed.
const std::string& change_columns_with_row_version();

Result<PendingEntityChange> change_from_row(const db::Row& row);
Result<std::optional<models::UtcTime>> row_version_from_row(const db::Row& row);

}  // namespace orvel_backend::services::pending_change_service::rows
