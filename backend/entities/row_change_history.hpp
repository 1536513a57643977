#pragma once

// The change history of entity rows: who last set each field of a row (its
// field metadata), one history entry per created, updated or deleted row
// with the old and new value of every affected field, the near-conflict mark
// of two users editing one row within minutes, and the forms in which the
// history is read back (the row-history list and the synchronisation feed and
// status).
//
// Writing history is part of a row write: the row service calls these on the
// write's own transaction, so that the change and its entry commit together,
// and a failure of either fails both.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::services::row_change_history {

using models::UtcTime;
using row_storage::DbHandle;

inline constexpr std::string_view kLogTarget = "orvel_backend::services::row_change_history";

// JSON equality that tells an integer from a floating-point number (1 is not
// 1.0), as nlohmann's operator== does not: same kind, then texts byte for
// byte, numbers of one kind by value, arrays element by element, objects key
// by key.
bool json_equal(const nlohmann::json& left, const nlohmann::json& right);

// The field-metadata entries of a person's write: one per member of `data`
// except "created_at", "updated_at" and "uid", each {source "human",
// source_id and updated_by the user id, updated_at `now` as RFC 3339 with
// "+00:00"}. Data that is not an object gives an empty object.
nlohmann::json human_field_metadata(const nlohmann::json& data, const Uuid& user_id, UtcTime now);
// The same, stamped with the current time.
nlohmann::json human_field_metadata(const nlohmann::json& data, const Uuid& user_id);

// The three forms of an entry's changed fields, each member {"old", "new"}.
// Every member of a created row (old null) or of a deleted row (new null).
nlohmann::json diff_created_fields(const nlohmann::json& data);
nlohmann::json diff_deleted_fields(const nlohmann::json& data);
// Every member of `new_data` whose value differs (json_equal) from the same
// key of `old_data`; a key old lacks counts as null there. Members only old
// has are not reported.
nlohmann::json diff_changed_fields(const nlohmann::json& old_data, const nlohmann::json& new_data);

// Writes one history entry (sync status "pending", not a near conflict) and
// returns its id. change_type is "create", "update" or "delete"; the table
// refuses any other. Callers mark a near conflict with the id returned here.
Result<Uuid> record_row_change(DbHandle handle, const Uuid& row_id, const Uuid& entity_type_id,
                               const Uuid& user_id, std::string_view change_type,
                               const nlohmann::json& changed_fields, std::string_view source,
                               const std::optional<Uuid>& source_id = std::nullopt);

// Marks the entry `history_id` (the one the acting user's write just
// recorded) as a near conflict when another user has a history entry for the
// same row from the last 15 minutes, by the database clock. True when it was
// marked. Only this entry is ever marked: an entry of another writer never is.
Result<bool> mark_near_conflict(DbHandle handle, const Uuid& history_id, const Uuid& row_id,
                                const Uuid& user_id);

// One history entry as stored. Written with its eleven keys in this order;
// source_id, sync_status and near_conflict are null when absent; created_at
// ends in "Z".
struct RowChangeHistoryEntry {
    Uuid history_id;
    Uuid entity_row_id;
    Uuid entity_type_id;
    Uuid user_id;
    std::string change_type;
    nlohmann::json changed_fields = nlohmann::json::object();
    std::string source;
    std::optional<Uuid> source_id;
    std::optional<std::string> sync_status;
    std::optional<bool> near_conflict;
    UtcTime created_at{};
};
MORVEX_RECORD(RowChangeHistoryEntry);

// The user's entries for one row, newest first, at most 100; an empty list
// for a row without entries (whether or not the row exists).
Result<std::vector<RowChangeHistoryEntry>> list_row_history(const db::Pool& pool, const Uuid& row_id,
                                                            const Uuid& user_id);

// An entry of the synchronisation feed with the present state of its row.
// The row id is written under "row_id"; created_at ends in "+00:00".
struct SyncPullChange {
    std::string history_id;
    std::string entity_type_id;
    std::string row_id;
    std::string change_type;
    nlohmann::json data = nlohmann::json::object();
    nlohmann::json field_metadata = nlohmann::json::object();
    std::optional<std::string> document;
    std::string created_at;
};
MORVEX_RECORD(SyncPullChange);

// A row that no longer exists gives {} for data and field metadata and a
// null document.
SyncPullChange make_sync_pull_change(const Uuid& history_id, const Uuid& row_id, const Uuid& entity_type_id,
                                     std::string change_type, std::optional<nlohmann::json> data,
                                     std::optional<nlohmann::json> field_metadata,
                                     std::optional<std::string> document, UtcTime created_at);

// The user's entries written after `since` (all when none), except those
// applied from a peer (source "sync"), oldest first, at most `limit`; each
// with the present state of its row, read from whichever storage holds it.
Result<std::vector<SyncPullChange>> pull_changes(const db::Pool& pool, const Uuid& user_id,
                                                 std::optional<UtcTime> since, std::int64_t limit);

// The short form of an entry for the synchronisation status; all text, a
// null sync status reads "pending", created_at ends in "+00:00".
struct SyncRecentChange {
    std::string history_id;
    std::string entity_row_id;
    std::string entity_type_id;
    std::string change_type;
    std::string sync_status;
    std::string source;
    std::string created_at;
};
MORVEX_RECORD(SyncRecentChange);

SyncRecentChange make_sync_recent_change(const Uuid& history_id, const Uuid& row_id,
                                         const Uuid& entity_type_id, std::string change_type,
                                         std::optional<std::string> sync_status, std::string source,
                                         UtcTime created_at);

// The user's newest entries, newest first.
inline constexpr std::int64_t kRecentChangeCount = 20;
Result<std::vector<SyncRecentChange>> recent_changes(const db::Pool& pool, const Uuid& user_id,
                                                     std::int64_t limit = kRecentChangeCount);

// A UTC instant as RFC 3339 with the offset "+00:00" and a fraction only
// when it is not zero (3 digits for whole milliseconds, else 6): the time
// text of row data, field metadata and the synchronisation records.
std::string utc_offset_text(UtcTime instant);

}  // namespace orvel_backend::services::row_change_history
