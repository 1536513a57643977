#include "entities/row_storage.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/stored_text.hpp"

namespace orvel_backend::services::row_storage {
namespace {

using Json = nlohmann::json;
namespace qb = query_builder;

// The nine columns of a shared-table row, timestamps as microseconds.
const std::string kSharedColumns = fmt::format(
    "row_id::text AS row_id, entity_type_id::text AS entity_type_id, user_id::text AS user_id, data::text AS data, "
    "source, {} AS created_at, {} AS updated_at, field_metadata::text AS field_metadata, document",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

AppError not_found() {
    return AppError::not_found("not found");
}

}  // namespace

const std::string& shared_select_list() {
    return kSharedColumns;
}

Result<EntityRow> shared_row_from(const db::Row& row) {
    EntityRow entity_row;
    entity_row.row_id = TRY(row.uuid("row_id"));
    entity_row.entity_type_id = TRY(row.uuid("entity_type_id"));
    entity_row.user_id = TRY(row.uuid("user_id"));
    entity_row.data = TRY(row.json("data"));
    entity_row.source = TRY(row.text("source"));
    entity_row.created_at = UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    entity_row.updated_at = UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    entity_row.field_metadata = TRY(row.json("field_metadata"));
    entity_row.document = TRY(row.opt_text("document"));
    return entity_row;
}

namespace {

Result<std::vector<EntityRow>> shared_rows_from(const db::QueryResult& result) {
    std::vector<EntityRow> rows;
    rows.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) rows.push_back(TRY(shared_row_from(row)));
    return rows;
}

// Row data is stored key by key, in a column each or as one JSON object:
// anything but an object has no keys to store.
Result<void> check_row_data(const Json& data) {
    if (!data.is_object()) return std::unexpected(AppError::bad_request("Row data must be a JSON object"));
    return {};
}

// PostgreSQL can store no NUL, in a text column or a JSONB string alike: a
// write holding one is refused whole, naming where it sits, before any
// statement runs in either storage.
Result<void> refuse_nul(const Json& data, const Json& field_metadata,
                        const std::optional<std::string>& document) {
    TRY(stored_text::refuse_nul_json(data));
    TRY(stored_text::refuse_nul_json(field_metadata, "field_metadata"));
    if (document) TRY(stored_text::refuse_nul("document", *document));
    return {};
}

const Json& object_or_empty(const Json& value) {
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

// After an UPDATE that matched nothing under a version check: a row that is
// still there was changed since the caller read it.
Result<EntityRow> stale_or_missing(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                                   const Uuid& row_id) {
    auto sql = storage.table ? fmt::format("SELECT 1 FROM {} WHERE row_id = $1 AND user_id = $2", storage.table->name())
                             : std::string("SELECT 1 FROM custom_entity_rows WHERE row_id = $1 AND user_id = $2 "
                                           "AND entity_type_id = $3");
    auto result = storage.table ? connection.execute(sql, row_id, user_id)
                                : connection.execute(sql, row_id, user_id, storage.entity_type_id);
    if (!result) return std::unexpected(result.error());
    if (result->empty()) return std::unexpected(not_found());
    return std::unexpected(AppError::conflict(std::string(kStaleRowMessage)));
}

Result<EntityRow> update_shared_row(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                                    const Uuid& row_id, const RowChange& change) {
    std::vector<db::Param> params = {
        db::to_param(row_id),
        db::to_param(user_id),
        change.data ? db::to_param(*change.data) : db::to_param(nullptr),
        db::to_param(object_or_empty(change.field_metadata)),
        db::to_param(change.document),
        db::to_param(storage.entity_type_id),
    };
    qb::VersionGuard guard;
    if (change.expected_updated_at) {
        guard = qb::version_guard("custom_entity_rows", 7);
        params.push_back(db::to_param(static_cast<long long>(change.expected_updated_at->time_since_epoch().count())));
    }
    auto sql = fmt::format(
        "{}UPDATE custom_entity_rows SET data = COALESCE(data || $3::jsonb, data), "
        "field_metadata = field_metadata || $4::jsonb, document = COALESCE($5, document){} "
        "WHERE custom_entity_rows.row_id = $1 AND custom_entity_rows.user_id = $2 "
        "AND custom_entity_rows.entity_type_id = $6{} RETURNING {}",
        guard.with, guard.from, guard.where, kSharedColumns);
    auto result = TRY(connection.execute_params(sql, params));
    if (result.empty()) return std::unexpected(not_found());
    return shared_row_from(result.row(0));
}

// Runs `work`, whose statements must commit together, inside the caller's
// transaction when the connection is in one, else in one of its own.
template <class Work>
auto atomically(db::Connection& connection, Work&& work) -> decltype(work()) {
    if (connection.transaction_status() != db::TransactionStatus::Idle) return work();
    TRY(connection.execute_script("BEGIN"));
    auto result = work();
    if (!result) {
        // The work's error is the one to report; a failed rollback means the
        // session is gone, and its transaction with it.
        if (auto rolled_back = connection.execute_script("ROLLBACK"); !rolled_back)
            log::debug("orvel_backend::services::row_storage", "Rollback failed: {}",
                       rolled_back.error().message());
        return result;
    }
    TRY(connection.execute_script("COMMIT"));
    return result;
}

}  // namespace

Result<DbHandle::Lease> DbHandle::lease() const {
    if (connection_) return Lease(*connection_);
    return Lease(TRY(pool_->acquire()));
}

Result<TypeStorage> storage_for(const models::EntityType& type, FieldDefinitions fields) {
    TypeStorage storage{type.entity_type_id, std::nullopt, std::move(fields)};
    if (type.table_name) storage.table = TRY(NativeTable::from_stored(*type.table_name));
    return storage;
}

Result<std::optional<Uuid>> find_row_type(DbHandle handle, const Uuid& user_id, const Uuid& row_id) {
    auto lease = TRY(handle.lease());
    auto found = TRY(lease.connection().query_opt(
        "SELECT entity_type_id::text AS entity_type_id FROM entity_row_index WHERE row_id = $1 AND user_id = $2 "
        "UNION ALL SELECT entity_type_id::text FROM custom_entity_rows WHERE row_id = $1 AND user_id = $2 LIMIT 1",
        row_id, user_id));
    if (!found) return std::optional<Uuid>();
    return std::optional<Uuid>(TRY(found->uuid("entity_type_id")));
}

Result<EntityRow> get_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id) {
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    if (storage.table)
        return qb::native_get_row(connection, *storage.table, storage.entity_type_id, user_id, row_id, storage.fields);
    auto row = TRY(connection.query_opt(
        fmt::format("SELECT {} FROM custom_entity_rows WHERE row_id = $1 AND user_id = $2 AND entity_type_id = $3",
                    kSharedColumns),
        row_id, user_id, storage.entity_type_id));
    if (!row) return std::unexpected(not_found());
    return shared_row_from(*row);
}

Result<std::vector<EntityRow>> list_rows(DbHandle handle, const TypeStorage& storage, const Uuid& user_id,
                                         const Page& page) {
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    if (storage.table)
        return qb::native_list_rows(connection, *storage.table, storage.entity_type_id, user_id, storage.fields, page);
    auto sql = fmt::format(
        "SELECT {} FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2 "
        "ORDER BY custom_entity_rows.created_at DESC, custom_entity_rows.row_id LIMIT $3 OFFSET $4",
        kSharedColumns);
    auto limit = page.limit ? db::to_param(static_cast<long long>(*page.limit)) : db::to_param(nullptr);
    auto result = TRY(connection.execute_params(sql, {db::to_param(storage.entity_type_id), db::to_param(user_id),
                                                      limit, db::to_param(static_cast<long long>(page.offset))}));
    return shared_rows_from(result);
}

Result<std::int64_t> count_rows(DbHandle handle, const TypeStorage& storage, const Uuid& user_id) {
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    if (storage.table) return qb::native_count_rows(connection, *storage.table, user_id);
    auto row = TRY(connection.query_one(
        "SELECT COUNT(*) AS count FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2",
        storage.entity_type_id, user_id));
    return row.int64("count");
}

Result<void> index_native_rows(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                               const std::vector<Uuid>& row_ids) {
    std::vector<std::string> ids;
    ids.reserve(row_ids.size());
    for (const auto& id : row_ids) ids.push_back(id.to_string());
    TRY(connection.execute("INSERT INTO entity_row_index (row_id, entity_type_id, user_id) "
                           "SELECT unnest($1::uuid[]), $2, $3",
                           qb::text_array_literal(ids), storage.entity_type_id, user_id));
    return {};
}

Result<EntityRow> insert_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const NewRow& row) {
    TRY(check_row_data(row.data));
    TRY(refuse_nul(row.data, row.field_metadata, row.document));
    TRY(stored_text::refuse_nul("source", row.source));
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    if (storage.table) {
        return atomically(connection, [&]() -> Result<EntityRow> {
            auto inserted = TRY(qb::native_insert_row(connection, *storage.table, storage.entity_type_id, user_id,
                                                      storage.fields,
                                                      {row.source, row.data, row.field_metadata, row.document}));
            TRY(index_native_rows(connection, storage, user_id, {inserted.row_id}));
            return inserted;
        });
    }
    auto result =
        TRY(connection.query_one(fmt::format("INSERT INTO custom_entity_rows (entity_type_id, user_id, data, "
                                             "source, field_metadata, document) "
                                             "VALUES ($1, $2, $3::jsonb, $4, $5::jsonb, $6) RETURNING {}",
                                             kSharedColumns),
                                 storage.entity_type_id, user_id, row.data, row.source,
                                 object_or_empty(row.field_metadata), row.document));
    return shared_row_from(result);
}

Result<EntityRow> update_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id,
                             const RowChange& change) {
    if (change.data) TRY(check_row_data(*change.data));
    static const Json no_data;
    TRY(refuse_nul(change.data ? *change.data : no_data, change.field_metadata, change.document));
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    Result<EntityRow> updated =
        storage.table ? qb::native_update_row(connection, *storage.table, storage.entity_type_id, user_id, row_id,
                                              storage.fields,
                                              {change.data.value_or(Json::object()), change.field_metadata,
                                               change.document, change.expected_updated_at})
                      : update_shared_row(connection, storage, user_id, row_id, change);
    bool is_unmatched = !updated && updated.error().kind() == error::ErrorKind::NotFound;
    if (is_unmatched && change.expected_updated_at) return stale_or_missing(connection, storage, user_id, row_id);
    return updated;
}

Result<void> delete_row(DbHandle handle, const TypeStorage& storage, const Uuid& user_id, const Uuid& row_id) {
    auto lease = TRY(handle.lease());
    auto& connection = lease.connection();
    std::int64_t removed = 0;
    if (storage.table) {
        removed = TRY(atomically(connection, [&]() -> Result<std::int64_t> {
            auto deleted = TRY(qb::native_delete_row(connection, *storage.table, user_id, row_id));
            TRY(connection.execute("DELETE FROM entity_row_index WHERE row_id = $1 AND user_id = $2", row_id,
                                   user_id));
            return deleted;
        }));
    } else {
        auto result = TRY(connection.execute(
            "DELETE FROM custom_entity_rows WHERE row_id = $1 AND user_id = $2 AND entity_type_id = $3", row_id,
            user_id, storage.entity_type_id));
        removed = result.affected();
    }
    if (removed == 0) return std::unexpected(not_found());
    return {};
}

}  // namespace orvel_backend::services::row_storage
