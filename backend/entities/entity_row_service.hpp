#pragma once

// Rows of a user's entity types, whichever storage holds them: reading one
// row by its id alone, listing, creating (one, a trial, or many in one
// transaction), updating under a version check, deleting, resolving
// reference names to row ids, and text search over all of a user's rows.
//
// Every write goes through row_storage, so native and legacy (shared JSONB)
// rows behave the same. A write reads its type in its own transaction, under
// a share lock on the type's row, and writes its change history entry and
// the messages of the watch rules in that transaction too: the row change
// and its record commit together, and a failure of either fails both. Only
// the option growth of open selects follows the commit, best effort.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/row_change_history.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::db {
class Pool;
class Tx;
}  // namespace orvel_backend::db

namespace orvel_backend::services::entity_row_service {

using entity_type_service::EntityTypeId;
using entity_type_service::UserId;
using models::CreateEntityRowRequest;
using models::EntityRow;
using models::UpdateEntityRowRequest;
using models::UtcTime;
using models::entity_type::FieldDefinitions;

inline constexpr std::string_view kRowLogTarget = "orvel_backend::services::entity_row_service";

using orvel_backend::RowId;

// --- reading -------------------------------------------------------------------

// The user's row, wherever it is stored: its type comes from the row index
// (native rows) or the shared table, then that one storage is read.
// NotFound "not found" when no storage holds it for the user, also when it
// disappears while being read.
Result<EntityRow> get_row(const db::Pool& pool, UserId user, RowId row);

// The user's rows of the type, newest first; a page cuts the list.
Result<std::vector<EntityRow>> list_rows(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const query_builder::Page& page = {});

// --- creating ------------------------------------------------------------------

// A row's data after validation and automatic values, and its field metadata.
struct PreparedRow {
    nlohmann::json data = nlohmann::json::object();
    nlohmann::json field_metadata = nlohmann::json::object();
};

// Validates `data` against the storage's fields and completes a copy of it:
// running numbers (read in `tx`; a caller that keeps them takes the
// running-number locks in that transaction first), generated UUIDs, the
// created_at/updated_at/uid default columns, and "human" field metadata when
// the source is exactly "user". Writes nothing.
Result<PreparedRow> prepare_row_data(db::Tx& tx, const row_storage::TypeStorage& storage,
                                     const nlohmann::json& data, std::string_view source,
                                     const Uuid& user_id);

// Default columns of a new row: created_at and updated_at get the same
// "+00:00" time text, uid a new UUID unless the data has that member.
void fill_auto_fields_on_create(nlohmann::json& data, const FieldDefinitions& fields);
// Default columns of a change: updated_at gets the time text, created_at and
// uid are removed.
void fill_auto_fields_on_update(nlohmann::json& data, const FieldDefinitions& fields);

// Creates one row. Running numbers are taken under a transaction-scoped lock
// per field and stored in the same transaction, so concurrent creations never
// repeat one. A value the database refuses is a BadRequest naming the field.
Result<EntityRow> create_row(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                             const CreateEntityRowRequest& request, std::string_view source);

// Prepares the row and tries it against the storage without keeping anything:
// the required-field check for the shared table, an insert rolled back for a
// native table.
Result<void> dry_run_create_row(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                const nlohmann::json& data, std::string_view source);

// Validates every row first ("Row {i}: ..." for the first that fails), then
// stores all of them in one transaction or none. Running numbers are taken
// inside that transaction; detached references move into field metadata.
// Returns the number of rows stored.
Result<std::uint64_t> create_rows_bulk(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                       const std::vector<nlohmann::json>& rows, std::string_view source);

// --- changing ------------------------------------------------------------------

inline constexpr std::string_view kStaleRowMessage = row_storage::kStaleRowMessage;

// Merges the change into the row. With `expected_updated_at` the write is made
// only while the stored updated_at is within a second of it, checked in the
// UPDATE itself: of two writers holding the same stale version exactly one
// succeeds, the other gets Conflict kStaleRowMessage. `data` that is not an
// object is refused (BadRequest).
Result<EntityRow> update_row(const db::Pool& pool, UserId user, RowId row,
                             const UpdateEntityRowRequest& request);

// Deletes the row and records a "delete" history entry in the same
// transaction.
Result<void> delete_row(const db::Pool& pool, UserId user, RowId row);

// Sets the confidence of one field's metadata entry, keeping the entry's
// source and source id; confidence must lie in [0, 1]. Returns the row as
// stored afterwards.
inline constexpr std::string_view kConfidenceRangeMessage = "confidence must be between 0.0 and 1.0";
Result<EntityRow> update_field_confidence(const db::Pool& pool, UserId user, RowId row,
                                          const std::string& field, std::optional<double> confidence);

// The user's history entries of the row, newest first, at most 100.
Result<std::vector<row_change_history::RowChangeHistoryEntry>> get_row_history(const db::Pool& pool,
                                                                               RowId row, UserId user);

// --- references and search -----------------------------------------------------

// Replaces the text of each reference field that is not already a UUID by the
// id of the one row of the referenced type whose display field holds exactly
// that text. No match, several matches, a missing display field or a missing
// referenced type are BadRequest; fields handled before a failure keep their
// resolved ids.
Result<void> find_row_by_reference(const db::Pool& pool, nlohmann::json& data, const FieldDefinitions& fields,
                                   UserId user);

// One row found by the text search.
struct RowSearchResult {
    Uuid row_id;
    Uuid entity_type_id;
    std::string entity_type_name;
    std::optional<std::string> group_name;  // written as null when absent
    nlohmann::json data = nlohmann::json::object();
    std::vector<std::string> matching_fields;  // keys of data whose values contain the query
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(RowSearchResult);

struct RowSearchPage {
    std::vector<RowSearchResult> results;
    std::uint64_t total = 0;  // matches before offset and limit
};

struct RowSearchQuery {
    std::string query = {};
    std::optional<std::vector<Uuid>> entity_type_ids = std::nullopt;  // absent or empty: every type
    std::optional<std::vector<Uuid>> group_ids = std::nullopt;        // absent or empty: every group
    std::uint64_t limit = 20;
    std::uint64_t offset = 0;
};

// Rows of the user's types whose stored text contains the query (case
// insensitive and literal: `%` and `_` are plain characters), newest first,
// rows of one instant in the types' name order; each with the top-level
// fields that contain the query. The matching, counting and paging are done
// in the database: only the rows of the page are read.
Result<RowSearchPage> search_rows(const db::Pool& pool, UserId user, const RowSearchQuery& query);

}  // namespace orvel_backend::services::entity_row_service
