#include "entities/row_change_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/rag_indexed_targets_service.hpp"

namespace orvel_backend::services::row_change_history {

MORVEX_RECORD_FIELDS(RowChangeHistoryEntry, required("history_id", &R::history_id),
                     required("entity_row_id", &R::entity_row_id),
                     required("entity_type_id", &R::entity_type_id), required("user_id", &R::user_id),
                     required("change_type", &R::change_type), required("changed_fields", &R::changed_fields),
                     required("source", &R::source), optional("source_id", &R::source_id),
                     optional("sync_status", &R::sync_status), optional("near_conflict", &R::near_conflict),
                     required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(SyncPullChange, required("history_id", &R::history_id),
                     required("entity_type_id", &R::entity_type_id), required("row_id", &R::row_id),
                     required("change_type", &R::change_type), required("data", &R::data),
                     required("field_metadata", &R::field_metadata), optional("document", &R::document),
                     required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(SyncRecentChange, required("history_id", &R::history_id),
                     required("entity_row_id", &R::entity_row_id),
                     required("entity_type_id", &R::entity_type_id), required("change_type", &R::change_type),
                     required("sync_status", &R::sync_status), required("source", &R::source),
                     required("created_at", &R::created_at))

namespace {

using Json = nlohmann::json;
namespace qb = query_builder;

// The columns of an entry in the form entry_from_row reads: ids and JSON as
// text, the time as microseconds since the epoch.
const std::string kEntryColumns = fmt::format(
    "history_id::text AS history_id, entity_row_id::text AS entity_row_id, "
    "entity_type_id::text AS entity_type_id, user_id::text AS user_id, change_type, "
    "changed_fields::text AS changed_fields, source, source_id::text AS source_id, sync_status, "
    "near_conflict, "
    "{} AS created_at",
    qb::timestamp_to_micros("created_at"));

AppError undecodable(std::string_view column) {
    return AppError::database(
        {fmt::format("column \"{}\" of entity_row_change_history cannot be decoded", column), ""});
}

Result<UtcTime> time_column(const db::Row& row, std::string_view column) {
    return UtcTime(std::chrono::microseconds(TRY(row.int64(column))));
}

Result<std::optional<bool>> optional_bool_column(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index) return std::unexpected(undecodable(column));
    if (row.is_null(*index)) return std::optional<bool>();
    return std::optional<bool>(TRY(row.boolean(column)));
}

Result<RowChangeHistoryEntry> entry_from_row(const db::Row& row) {
    RowChangeHistoryEntry entry;
    entry.history_id = TRY(row.uuid("history_id"));
    entry.entity_row_id = TRY(row.uuid("entity_row_id"));
    entry.entity_type_id = TRY(row.uuid("entity_type_id"));
    entry.user_id = TRY(row.uuid("user_id"));
    entry.change_type = TRY(row.text("change_type"));
    entry.changed_fields = TRY(row.json("changed_fields"));
    entry.source = TRY(row.text("source"));
    entry.source_id = TRY(row.opt_uuid("source_id"));
    entry.sync_status = TRY(row.opt_text("sync_status"));
    entry.near_conflict = TRY(optional_bool_column(row, "near_conflict"));
    entry.created_at = TRY(time_column(row, "created_at"));
    return entry;
}

bool is_integer(const Json& value) {
    return value.is_number_integer();  // signed or unsigned
}

bool integers_equal(const Json& left, const Json& right) {
    // A negative value is held signed, a non-negative one usually unsigned;
    // compare without converting one into the other's range.
    bool left_negative = left.is_number_unsigned() ? false : left.get<std::int64_t>() < 0;
    bool right_negative = right.is_number_unsigned() ? false : right.get<std::int64_t>() < 0;
    if (left_negative != right_negative) return false;
    if (left_negative) return left.get<std::int64_t>() == right.get<std::int64_t>();
    return left.get<std::uint64_t>() == right.get<std::uint64_t>();
}

const std::array<std::string_view, 3> kAutomaticKeys = {"created_at", "updated_at", "uid"};

// The shared table's state of each row, and each type's storage, read once
// per feed page.
struct RowStateCache {
    std::map<Uuid, std::optional<row_storage::TypeStorage>> storages;
    std::map<Uuid, std::optional<models::EntityRow>> rows;
};

Result<std::optional<row_storage::TypeStorage>> storage_of(const db::Pool& pool, RowStateCache& cache,
                                                           const Uuid& entity_type_id, const Uuid& user_id) {
    if (auto found = cache.storages.find(entity_type_id); found != cache.storages.end()) return found->second;
    namespace ets = entity_type_service;
    auto type = ets::get_entity_type(pool, ets::UserId(user_id), ets::EntityTypeId(entity_type_id));
    std::optional<row_storage::TypeStorage> storage;
    if (type) {
        storage = TRY(row_storage::storage_for(
            *type, models::entity_type::parse_field_definitions_or_empty(type->field_definitions)));
    } else if (type.error().kind() != error::ErrorKind::NotFound) {
        return std::unexpected(type.error());
    }
    cache.storages.emplace(entity_type_id, storage);
    return storage;
}

// The present state of a native row; none when it, or its type, is gone.
Result<std::optional<models::EntityRow>> native_row_state(const db::Pool& pool, RowStateCache& cache,
                                                          const Uuid& entity_type_id, const Uuid& row_id,
                                                          const Uuid& user_id) {
    if (auto found = cache.rows.find(row_id); found != cache.rows.end()) return found->second;
    auto storage = TRY(storage_of(pool, cache, entity_type_id, user_id));
    std::optional<models::EntityRow> state;
    if (storage && storage->is_native()) {
        auto row = row_storage::get_row(DbHandle::borrow(pool), *storage, user_id, row_id);
        if (row) {
            state = std::move(*row);
        } else if (row.error().kind() != error::ErrorKind::NotFound) {
            return std::unexpected(row.error());
        }
    }
    cache.rows.emplace(row_id, state);
    return state;
}

}  // namespace

bool json_equal(const Json& left, const Json& right) {
    if (is_integer(left) && is_integer(right)) return integers_equal(left, right);
    if (left.type() != right.type()) return false;
    switch (left.type()) {
        case Json::value_t::null:
            return true;
        case Json::value_t::boolean:
            return left.get<bool>() == right.get<bool>();
        case Json::value_t::number_float:
            return left.get<double>() == right.get<double>();
        case Json::value_t::string:
            return left.get_ref<const std::string&>() == right.get_ref<const std::string&>();
        case Json::value_t::array: {
            if (left.size() != right.size()) return false;
            for (std::size_t index = 0; index < left.size(); ++index)
                if (!json_equal(left[index], right[index])) return false;
            return true;
        }
        case Json::value_t::object: {
            if (left.size() != right.size()) return false;
            for (const auto& [key, value] : left.items()) {
                auto other = right.find(key);
                if (other == right.end() || !json_equal(value, *other)) return false;
            }
            return true;
        }
        default:
            return left == right;
    }
}

std::string utc_offset_text(UtcTime instant) {
    auto days = std::chrono::floor<std::chrono::days>(instant);
    std::chrono::year_month_day date{days};
    auto of_day = (instant - days).count();
    auto micros = of_day % 1'000'000;
    std::string fraction;
    if (micros != 0)
        fraction = micros % 1000 == 0 ? fmt::format(".{:03}", micros / 1000) : fmt::format(".{:06}", micros);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       of_day / 3'600'000'000, of_day / 60'000'000 % 60, of_day / 1'000'000 % 60, fraction);
}

Json human_field_metadata(const Json& data, const Uuid& user_id, UtcTime now) {
    Json metadata = Json::object();
    if (!data.is_object()) return metadata;
    auto user = user_id.to_string();
    auto time = utc_offset_text(now);
    for (const auto& [key, value] : data.items()) {
        if (std::ranges::find(kAutomaticKeys, key) != kAutomaticKeys.end()) continue;
        metadata[key] = {
            {"source", "human"}, {"source_id", user}, {"updated_at", time}, {"updated_by", user}};
    }
    return metadata;
}

Json human_field_metadata(const Json& data, const Uuid& user_id) {
    return human_field_metadata(
        data, user_id,
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

Json diff_created_fields(const Json& data) {
    Json fields = Json::object();
    if (!data.is_object()) return fields;
    for (const auto& [key, value] : data.items()) fields[key] = {{"old", nullptr}, {"new", value}};
    return fields;
}

Json diff_deleted_fields(const Json& data) {
    Json fields = Json::object();
    if (!data.is_object()) return fields;
    for (const auto& [key, value] : data.items()) fields[key] = {{"old", value}, {"new", nullptr}};
    return fields;
}

Json diff_changed_fields(const Json& old_data, const Json& new_data) {
    Json fields = Json::object();
    if (!new_data.is_object()) return fields;
    static const Json kMissing = nullptr;
    for (const auto& [key, new_value] : new_data.items()) {
        const Json* old_value = &kMissing;
        if (old_data.is_object()) {
            if (auto found = old_data.find(key); found != old_data.end()) old_value = &*found;
        }
        if (!json_equal(*old_value, new_value)) fields[key] = {{"old", *old_value}, {"new", new_value}};
    }
    return fields;
}

Result<Uuid> record_row_change(DbHandle handle, const Uuid& row_id, const Uuid& entity_type_id,
                               const Uuid& user_id, std::string_view change_type, const Json& changed_fields,
                               std::string_view source, const std::optional<Uuid>& source_id) {
    auto lease = TRY(handle.lease());
    auto row = TRY(lease.connection().query_one(
        "INSERT INTO entity_row_change_history (entity_row_id, entity_type_id, user_id, change_type, "
        "changed_fields, source, source_id) VALUES ($1, $2, $3, $4, $5::jsonb, $6, $7) "
        "RETURNING history_id::text AS history_id",
        row_id, entity_type_id, user_id, change_type, changed_fields, source, source_id));
    auto history_id = TRY(row.uuid("history_id"));
    // Retrieval follows the write: a row of an enrolled type is queued for
    // indexing again, on the write's own connection.
    rag_indexed_targets_service::enqueue_row_reindex(DbHandle(lease.connection()), entity_type_id, row_id,
                                                     change_type);
    return history_id;
}

Result<bool> mark_near_conflict(DbHandle handle, const Uuid& history_id, const Uuid& row_id,
                                const Uuid& user_id) {
    auto lease = TRY(handle.lease());
    // One statement: the test for another user's recent entry and the mark
    // see the same snapshot.
    auto result = TRY(lease.connection().execute(
        "UPDATE entity_row_change_history SET near_conflict = true WHERE history_id = $1 AND entity_row_id = "
        "$2 "
        "AND EXISTS (SELECT 1 FROM entity_row_change_history WHERE entity_row_id = $2 AND user_id != $3 "
        "AND created_at > now() - interval '15 minutes')",
        history_id, row_id, user_id));
    if (result.affected() == 0) return false;
    log::debug(kLogTarget, "Near-conflict detected on row {}", row_id.to_string());
    return true;
}

Result<std::vector<RowChangeHistoryEntry>> list_row_history(const db::Pool& pool, const Uuid& row_id,
                                                            const Uuid& user_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM entity_row_change_history WHERE entity_row_id = $1 AND user_id = $2 "
                    "ORDER BY created_at DESC LIMIT 100",
                    kEntryColumns),
        row_id, user_id));
    std::vector<RowChangeHistoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) entries.push_back(TRY(entry_from_row(row)));
    return entries;
}

SyncPullChange make_sync_pull_change(const Uuid& history_id, const Uuid& row_id, const Uuid& entity_type_id,
                                     std::string change_type, std::optional<Json> data,
                                     std::optional<Json> field_metadata, std::optional<std::string> document,
                                     UtcTime created_at) {
    return SyncPullChange{history_id.to_string(),
                          entity_type_id.to_string(),
                          row_id.to_string(),
                          std::move(change_type),
                          data ? std::move(*data) : Json::object(),
                          field_metadata ? std::move(*field_metadata) : Json::object(),
                          std::move(document),
                          utc_offset_text(created_at)};
}

Result<std::vector<SyncPullChange>> pull_changes(const db::Pool& pool, const Uuid& user_id,
                                                 std::optional<UtcTime> since, std::int64_t limit) {
    auto since_micros = since ? std::optional<long long>(since->time_since_epoch().count()) : std::nullopt;
    // A shared-table row's state comes with the entry; a native row's is read
    // from its type's table afterwards.
    auto sql = fmt::format(
        "SELECT h.history_id::text AS history_id, h.entity_row_id::text AS entity_row_id, "
        "h.entity_type_id::text AS entity_type_id, h.change_type, r.data::text AS data, "
        "r.field_metadata::text AS field_metadata, r.document, {} AS created_at, "
        "(t.table_name IS NOT NULL) AS is_native "
        "FROM entity_row_change_history h "
        "LEFT JOIN custom_entity_rows r ON r.row_id = h.entity_row_id "
        "LEFT JOIN custom_entity_types t ON t.entity_type_id = h.entity_type_id AND t.user_id = h.user_id "
        "WHERE h.user_id = $1 AND ($2::bigint IS NULL OR h.created_at > {}) AND h.source != 'sync' "
        "ORDER BY h.created_at ASC LIMIT $3",
        qb::timestamp_to_micros("h.created_at"), qb::timestamp_from_param(2));
    std::vector<db::Row> rows;
    {
        auto connection = TRY(pool.acquire());
        auto result = TRY(connection->execute(sql, user_id, since_micros, static_cast<long long>(limit)));
        rows = result.rows();
    }
    RowStateCache cache;
    std::vector<SyncPullChange> changes;
    changes.reserve(rows.size());
    for (const auto& row : rows) {
        auto history_id = TRY(row.uuid("history_id"));
        auto row_id = TRY(row.uuid("entity_row_id"));
        auto entity_type_id = TRY(row.uuid("entity_type_id"));
        auto data = TRY(row.opt_json("data"));
        auto field_metadata = TRY(row.opt_json("field_metadata"));
        auto document = TRY(row.opt_text("document"));
        if (!data && TRY(row.boolean("is_native"))) {
            auto state = TRY(native_row_state(pool, cache, entity_type_id, row_id, user_id));
            if (state) {
                data = state->data;
                field_metadata = state->field_metadata;
                document = state->document;
            }
        }
        changes.push_back(make_sync_pull_change(
            history_id, row_id, entity_type_id, TRY(row.text("change_type")), std::move(data),
            std::move(field_metadata), std::move(document), TRY(time_column(row, "created_at"))));
    }
    return changes;
}

SyncRecentChange make_sync_recent_change(const Uuid& history_id, const Uuid& row_id,
                                         const Uuid& entity_type_id, std::string change_type,
                                         std::optional<std::string> sync_status, std::string source,
                                         UtcTime created_at) {
    return SyncRecentChange{history_id.to_string(),
                            row_id.to_string(),
                            entity_type_id.to_string(),
                            std::move(change_type),
                            sync_status ? std::move(*sync_status) : std::string("pending"),
                            std::move(source),
                            utc_offset_text(created_at)};
}

Result<std::vector<SyncRecentChange>> recent_changes(const db::Pool& pool, const Uuid& user_id,
                                                     std::int64_t limit) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "SELECT {} FROM entity_row_change_history WHERE user_id = $1 ORDER BY created_at DESC LIMIT $2",
            kEntryColumns),
        user_id, static_cast<long long>(limit)));
    std::vector<SyncRecentChange> changes;
    changes.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) {
        auto entry = TRY(entry_from_row(row));
        changes.push_back(make_sync_recent_change(entry.history_id, entry.entity_row_id, entry.entity_type_id,
                                                  std::move(entry.change_type), std::move(entry.sync_status),
                                                  std::move(entry.source), entry.created_at));
    }
    return changes;
}

}  // namespace orvel_backend::services::row_change_history
