#pragma once

// The one way to rows of an entity type, whichever storage holds them: the
// type's own native table, or the shared JSONB table custom_entity_rows
// (types without a table_name). Every operation gives the same EntityRow for
// both, filters by the user id, and runs on the handle the caller passes:
// a connection or transaction the caller holds, or a connection borrowed
// from the pool for the call.
//
// This layer stores and reads; validation, automatic values, metadata
// building, history and notifications belong to the row service above it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "entities/entity_row.hpp"
#include "entities/entity_type.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::row_storage {

using models::EntityRow;
using models::UtcTime;
using models::entity_type::FieldDefinitions;
using query_builder::Page;

inline constexpr std::string_view kStaleRowMessage = "Row was modified by another user. Reload and try again.";

// Where statements run: a connection (or transaction) the caller holds, so
// that its statements join the caller's transaction, or, said explicitly, a
// connection borrowed from the pool for the one operation. A pool never
// converts silently: code holding a connection that passed the pool by
// mistake would wait for a second connection while keeping the first.
class DbHandle {
public:
    DbHandle(db::Connection& connection) : connection_(&connection) {}
    DbHandle(db::Tx& tx) : connection_(&tx.connection()) {}
    // For a caller that holds no connection of this pool.
    static DbHandle borrow(const db::Pool& pool) { return DbHandle(&pool); }

    // The connection of one operation; a pooled one goes back when the
    // lease ends.
    class Lease {
    public:
        explicit Lease(db::PooledConnection pooled) : pooled_(std::move(pooled)) {}
        explicit Lease(db::Connection& connection) : connection_(&connection) {}
        db::Connection& connection() { return pooled_ ? **pooled_ : *connection_; }

    private:
        std::optional<db::PooledConnection> pooled_;
        db::Connection* connection_ = nullptr;
    };
    Result<Lease> lease() const;

private:
    explicit DbHandle(const db::Pool* pool) : pool_(pool) {}

    const db::Pool* pool_ = nullptr;
    db::Connection* connection_ = nullptr;
};

// Where one entity type keeps its rows, and its field definitions (as the
// caller read them).
struct TypeStorage {
    Uuid entity_type_id;
    std::optional<NativeTable> table = std::nullopt;  // none: custom_entity_rows
    FieldDefinitions fields;

    bool is_native() const { return table.has_value(); }
};
// The storage of a loaded type; a stored table name in any form other than
// the program's own is refused (Internal).
Result<TypeStorage> storage_for(const models::EntityType& type, FieldDefinitions fields);

// The type of the user's row with this id, in either storage: a native row
// through the row index, a shared-table row by its key; none when the user
// has no such row. One statement, whatever the number of native tables.
Result<std::optional<Uuid>> find_row_type(DbHandle handle, const Uuid& user_id, const Uuid& row_id);

// The select list of a shared-table row, and its decoder: for statements on
// custom_entity_rows built elsewhere (row queries).
const std::string& shared_select_list();
Result<EntityRow> shared_row_from(const db::Row& row);

// NotFound "not found" when the user has no such row of this type.
Result<EntityRow> get_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id);
// The user's rows of the type, newest first.
Result<std::vector<EntityRow>> list_rows(DbHandle handle, const TypeStorage& storage, const Uuid& user_id,
                                         const Page& page = {});
Result<std::int64_t> count_rows(DbHandle handle, const TypeStorage& storage, const Uuid& user_id);

struct NewRow {
    std::string source = "user";
    nlohmann::json data = nlohmann::json::object();  // must be an object
    nlohmann::json field_metadata = nlohmann::json::object();
    std::optional<std::string> document = std::nullopt;
};
// Stores a new row and returns it as stored. In a native table only fields
// with a column and a non-null value are written, and the row index gains
// the row's entry in the same transaction: the caller's, or one of its own
// when the handle is in none.
Result<EntityRow> insert_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const NewRow& row);
// The row index entries of native rows `row_ids` just inserted by `user_id`.
Result<void> index_native_rows(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                               const std::vector<Uuid>& row_ids);

struct RowChange {
    std::optional<nlohmann::json> data = std::nullopt;  // merged key by key; null stores null; must be an object
    nlohmann::json field_metadata = nlohmann::json::object();  // merged entry by entry
    std::optional<std::string> document = std::nullopt;        // replaces the stored one when given
    // The caller's last-read updated_at: the change is made only while the
    // stored one is within a second of it, checked in the UPDATE itself.
    std::optional<UtcTime> expected_updated_at = std::nullopt;
};
// Merges the change into the row inside one UPDATE. NotFound "not found" for
// no such row; Conflict kStaleRowMessage when the version check fails.
Result<EntityRow> update_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id,
                             const RowChange& change);

// NotFound "not found" when nothing was removed. A native row leaves the
// row index in the same transaction, as on insert.
Result<void> delete_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id);

}  // namespace orvel_backend::services::row_storage
