#include "entities/entity_row_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <span>

#include "core/log.hpp"
#include "core/record_codec.hpp"
#include "core/stored_text.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/auto_number.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/entity_row_validation.hpp"
#include "entities/native_table.hpp"
#include "entities/notification_service.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::entity_row_service {

MORVEX_RECORD_FIELDS(RowSearchResult, required("row_id", &R::row_id),
                     required("entity_type_id", &R::entity_type_id),
                     required("entity_type_name", &R::entity_type_name),
                     required("group_name", &R::group_name), required("data", &R::data),
                     required("matching_fields", &R::matching_fields), required("created_at", &R::created_at),
                     required("updated_at", &R::updated_at))

namespace {

using Json = nlohmann::json;
using models::EntityType;
using models::FieldDefinition;
using models::FieldType;
using row_storage::DbHandle;
using row_storage::TypeStorage;
namespace qb = query_builder;
namespace history = row_change_history;

constexpr std::string_view kNotFound = "not found";
constexpr std::string_view kDataNotObject = "Row data must be a JSON object";
constexpr std::string_view kDefinitionsUnreadable =
    "The field definitions of this entity type cannot be read; no row can be written until they are fixed";

AppError not_found() {
    return AppError::not_found(std::string(kNotFound));
}

// --- entity types and their storage ----------------------------------------------

// The stored definitions, or none when they do not read as a list of fields.
std::optional<FieldDefinitions> parsed_fields(const Json& stored) {
    auto parsed = models::entity_type::parse_field_definitions(stored);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Reading goes on with no fields when the definitions cannot be read: the
// rows are still listed, with whatever data the storage yields.
Result<TypeStorage> read_storage(const EntityType& type) {
    return row_storage::storage_for(type, parsed_fields(type.field_definitions).value_or(FieldDefinitions{}));
}

// A native table keeps only the fields it knows: writing through unreadable
// definitions would store a row without any of its values and report
// success. The shared table keeps the data whole, so it is written
// unchecked, as before.
Result<TypeStorage> write_storage(const EntityType& type) {
    auto fields = parsed_fields(type.field_definitions);
    if (!fields && type.table_name)
        return std::unexpected(AppError::conflict(std::string(kDefinitionsUnreadable)));
    return row_storage::storage_for(type, fields.value_or(FieldDefinitions{}));
}

struct LoadedType {
    EntityType type;
    TypeStorage storage;
};

// The type a row write writes through, read in the write's own transaction
// under a share lock on the type's row: its column list is the one the table
// has until the commit, since a change of the definitions (and of the
// columns) waits for that lock.
Result<LoadedType> load_for_write(db::Tx& tx, UserId user, EntityTypeId entity_type) {
    auto type = TRY(entity_type_service::lock_entity_type_for_share(tx, user, entity_type));
    auto storage = TRY(write_storage(type));
    return LoadedType{std::move(type), std::move(storage)};
}

// A row to change, as stored now, with its type read under the share lock;
// all in `tx`. The storage is the reading one: a caller that writes data
// takes write_storage of the type.
struct LockedRow {
    EntityType type;
    TypeStorage storage;
    EntityRow row;
};

Result<LockedRow> read_row_for_write(db::Tx& tx, UserId user, RowId row) {
    auto type_id = TRY(row_storage::find_row_type(DbHandle(tx), user.value, row.value));
    if (!type_id) return std::unexpected(not_found());
    auto type = TRY(entity_type_service::lock_entity_type_for_share(tx, user, EntityTypeId(*type_id)));
    auto storage = TRY(read_storage(type));
    auto current = TRY(row_storage::get_row(DbHandle(tx), storage, user.value, row.value));
    return LockedRow{std::move(type), std::move(storage), std::move(current)};
}

bool is_auto_increment(const FieldDefinition& field) {
    return field.field_type == FieldType::AutoIncrement && !models::entity_type::is_default_column(field);
}

// Takes the running-number lock of every auto_increment field, in list order
// (every writer takes them in the same order, so that two writers never deadlock).
Result<void> lock_all_running_numbers(db::Tx& tx, const TypeStorage& storage) {
    for (const auto& field : storage.fields)
        if (is_auto_increment(field)) TRY(lock_running_numbers(tx, storage.entity_type_id, field.name));
    return {};
}

// --- automatic values ----------------------------------------------------------

std::string time_text_now() {
    return history::utc_offset_text(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

std::string new_uuid_text() {
    return Uuid::new_v4().to_string();
}

bool generates_uuid(const FieldDefinition& field) {
    return field.field_type == FieldType::Uid || field.auto_id.value_or(false);
}

// The trial creation's check on the shared table, which has no column
// constraints to ask: required fields that the system does not fill itself.
Result<void> check_required_fields(const FieldDefinitions& fields, const Json& data) {
    std::vector<std::string> missing;
    for (const auto& field : fields) {
        if (!field.required || models::entity_type::is_default_column(field)) continue;
        if (field.field_type == FieldType::Uid || field.field_type == FieldType::AutoIncrement) continue;
        if (field.auto_id.value_or(false) || models::entity_type::is_reference_field(field)) continue;
        bool is_present = data.is_object() && data.contains(field.name) && !data[field.name].is_null();
        if (!is_present) missing.push_back(field.name);
    }
    if (missing.empty()) return {};
    return std::unexpected(
        AppError::bad_request(fmt::format("Missing required field(s): {}", fmt::join(missing, ", "))));
}

Result<void> require_object(const Json& data) {
    if (!data.is_object()) return std::unexpected(AppError::bad_request(std::string(kDataNotObject)));
    return {};
}

// --- after-effects ---------------------------------------------------------------

// After the row's commit, in a transaction of its own: the growth takes the
// type's row for update, which the row write's share lock would block. A
// growth that fails leaves the option out of the list; the row stands.
void grow_options(const db::Pool& pool, UserId user, const TypeStorage& storage, const Json& data) {
    auto grown = entity_type_service::update_field_definitions(pool, user, EntityTypeId(storage.entity_type_id),
                                                               storage.fields, data);
    if (!grown)
        log::warn(kRowLogTarget, "Growing the options of entity type {} failed: {}",
                  storage.entity_type_id.to_string(), grown.error().fmt());
}

// --- the batched insert of bulk creation -------------------------------------

// A PostgreSQL array literal whose elements may be NULL.
std::string nullable_array_literal(const std::vector<std::optional<std::string>>& elements) {
    std::string out = "{";
    for (std::size_t index = 0; index < elements.size(); ++index) {
        if (index > 0) out += ',';
        if (!elements[index]) {
            out += "NULL";
            continue;
        }
        out += '"';
        for (char c : *elements[index]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Row values were checked for NUL characters before: one that slipped past
// would reach JSONB as the escape \u0000, which the server refuses.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Rows per statement: each row travels as one element of a few array
// parameters, so a statement stays well within the server's limits.
constexpr std::size_t kBatchRows = 2000;

Result<void> insert_shared_batch(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                                 std::string_view source, std::span<const PreparedRow> rows) {
    std::vector<std::optional<std::string>> data, metadata;
    data.reserve(rows.size());
    metadata.reserve(rows.size());
    for (const auto& row : rows) {
        data.emplace_back(compact(row.data));
        metadata.emplace_back(compact(row.field_metadata.is_object() ? row.field_metadata : Json::object()));
    }
    TRY(connection.execute(
        "INSERT INTO custom_entity_rows (entity_type_id, user_id, data, source, field_metadata) "
        "SELECT $1::uuid, $2::uuid, u.data::jsonb, $3, u.metadata::jsonb "
        "FROM unnest($4::text[], $5::text[]) WITH ORDINALITY AS u(data, metadata, position) ORDER BY "
        "u.position",
        storage.entity_type_id, user_id, source, nullable_array_literal(data),
        nullable_array_literal(metadata)));
    return {};
}

struct PlannedColumn {
    const FieldDefinition* field;
    std::string column;
};

// The columns of a native row: one per field without default_column whose
// value in the row is present and not null, as a single row insert writes.
std::vector<std::size_t> present_columns(const std::vector<PlannedColumn>& plan, const Json& data) {
    std::vector<std::size_t> present;
    for (std::size_t index = 0; index < plan.size(); ++index) {
        auto member = data.find(plan[index].field->name);
        if (member != data.end() && !member->is_null()) present.push_back(index);
    }
    return present;
}

// A column's value expression over the unnested text `source`: the cast or
// function of a single insert's placeholder, or a cast to the column's type
// where a single insert lets the server infer it from the parameter.
std::string value_expression(const FieldDefinition& field, std::string_view source) {
    constexpr int kMarker = 1;
    auto expression =
        qb::placeholder_for(field.field_type, models::entity_type::is_reference_field(field), kMarker);
    if (expression == "$1") return fmt::format("{}::{}", source, ddl_builder::sql_type_for_field(field));
    auto at = expression.find("$1");
    return expression.replace(at, 2, source);
}

Result<void> insert_native_group(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                                 std::string_view source, const std::vector<PlannedColumn>& plan,
                                 const std::vector<std::size_t>& columns, std::span<const PreparedRow> rows) {
    std::vector<std::string> names = {"user_id", "source", "field_metadata"};
    std::vector<std::string> values = {"$1::uuid", "$2", "u.m0::jsonb"};
    std::vector<std::string> arrays = {"$3::text[]"};
    std::vector<std::string> aliases = {"m0"};
    for (std::size_t position = 0; position < columns.size(); ++position) {
        const auto& planned = plan[columns[position]];
        auto alias = fmt::format("c{}", position);
        names.push_back(db::quote_ident(planned.column));
        values.push_back(value_expression(*planned.field, "u." + alias));
        arrays.push_back(fmt::format("${}::text[]", position + 4));
        aliases.push_back(alias);
    }
    // The rows enter the row index in the same statement.
    auto sql = fmt::format(
        "WITH inserted AS (INSERT INTO {} ({}) SELECT {} FROM unnest({}) WITH ORDINALITY AS u({}, position) "
        "ORDER BY u.position RETURNING row_id) "
        "INSERT INTO entity_row_index (row_id, entity_type_id, user_id) SELECT row_id, ${}::uuid, $1::uuid "
        "FROM inserted",
        storage.table->name(), fmt::join(names, ", "), fmt::join(values, ", "), fmt::join(arrays, ", "),
        fmt::join(aliases, ", "), columns.size() + 4);

    std::vector<std::vector<std::optional<std::string>>> texts(columns.size() + 1);
    for (auto& column : texts) column.reserve(rows.size());
    for (const auto& row : rows) {
        texts[0].emplace_back(compact(row.field_metadata.is_object() ? row.field_metadata : Json::object()));
        for (std::size_t position = 0; position < columns.size(); ++position) {
            const auto& field = *plan[columns[position]].field;
            auto value = qb::json_to_column_value(field.field_type, row.data.at(field.name),
                                                  models::entity_type::is_reference_field(field));
            texts[position + 1].push_back(
                TRY(qb::bind_column_value(field.name, field.field_type, value)).value);
        }
    }
    std::vector<db::Param> params = {db::to_param(user_id), db::to_param(source)};
    for (const auto& column : texts) params.push_back(db::to_param(nullable_array_literal(column)));
    params.push_back(db::to_param(storage.entity_type_id));
    auto inserted = connection.execute_params(sql, params);
    if (!inserted) {
        // A refused value keeps the database's own error, which names its
        // column or constraint; anything else is the storage's failure.
        auto refusal = row_write_error(inserted.error(), storage.fields);
        if (refusal.kind() == error::ErrorKind::BadRequest) return std::unexpected(refusal);
        return std::unexpected(AppError::internal(fmt::format(
            "Native INSERT failed on {}: {}", storage.table->name(), inserted.error().message())));
    }
    return {};
}

// Consecutive rows that write the same columns share a statement; a native
// column left out keeps its default, as in a single insert.
Result<void> insert_native_batch(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                                 std::string_view source, std::span<const PreparedRow> rows) {
    std::vector<PlannedColumn> plan;
    for (const auto& field : storage.fields)
        if (!models::entity_type::is_default_column(field))
            plan.push_back({&field, ddl_builder::sanitize_column_name(field.name)});
    std::size_t start = 0;
    while (start < rows.size()) {
        auto columns = present_columns(plan, rows[start].data);
        std::size_t end = start + 1;
        while (end < rows.size() && end - start < kBatchRows &&
               present_columns(plan, rows[end].data) == columns)
            ++end;
        TRY(insert_native_group(connection, storage, user_id, source, plan, columns,
                                rows.subspan(start, end - start)));
        start = end;
    }
    return {};
}

Result<void> insert_batch(db::Connection& connection, const TypeStorage& storage, const Uuid& user_id,
                          std::string_view source, std::span<const PreparedRow> rows) {
    if (storage.is_native()) return insert_native_batch(connection, storage, user_id, source, rows);
    for (std::size_t start = 0; start < rows.size(); start += kBatchRows)
        TRY(insert_shared_batch(connection, storage, user_id, source,
                                rows.subspan(start, std::min(kBatchRows, rows.size() - start))));
    return {};
}

// Each new option text once, instead of once per row that carries it.
void grow_options_once(const db::Pool& pool, UserId user, const TypeStorage& storage,
                       const std::vector<PreparedRow>& rows) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& field : storage.fields) {
        if (field.field_type != FieldType::Select || !field.allow_new_options.value_or(false)) continue;
        for (const auto& row : rows) {
            auto member = row.data.find(field.name);
            if (member == row.data.end() || !member->is_string()) continue;
            if (!seen.emplace(field.name, member->get<std::string>()).second) continue;
            grow_options(pool, user, storage, Json{{field.name, *member}});
        }
    }
}

// --- search ------------------------------------------------------------------------

std::vector<std::string> matching_fields(const Json& data, const std::string& lowered_query) {
    std::vector<std::string> keys;
    if (!data.is_object()) return keys;
    for (const auto& [key, value] : data.items()) {
        auto text = value.is_string() ? value.get<std::string>()
                                      : value.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text::to_lower_unicode(text).find(lowered_query) != std::string::npos) keys.push_back(key);
    }
    std::ranges::sort(keys);
    return keys;
}

struct FoundRow {
    Uuid row_id;
    Json data;
    UtcTime created_at;
    UtcTime updated_at;
};

// The query as a piece of an ILIKE pattern that matches it literally: its
// own `%`, `_` and backslash (the pattern's escape character) stand for
// themselves.
std::string like_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A type the search reads, with its place in name order: rows created at the
// same instant come in that order.
struct SearchedType {
    const EntityType* type;
    TypeStorage storage;
    std::optional<std::string> group_name;
};

// The native tables that exist now among the types': a type whose table is
// gone has no rows to find, and must not fail the statement of the others.
Result<std::set<std::string>> existing_tables(db::Connection& connection, const std::vector<SearchedType>& types) {
    std::vector<std::string> names;
    for (const auto& searched : types)
        if (searched.storage.table) names.push_back(searched.storage.table->name());
    std::set<std::string> existing;
    if (names.empty()) return existing;
    auto result = TRY(connection.execute(
        "SELECT name FROM unnest($1::text[]) AS name WHERE to_regclass(quote_ident(name)) IS NOT NULL",
        qb::text_array_literal(names)));
    for (const auto& row : result.rows()) existing.insert(TRY(row.text("name")));
    return existing;
}

struct PageEntry {
    Uuid row_id;
    std::size_t type_position;
};

struct MatchPage {
    std::vector<PageEntry> entries;
    std::uint64_t total = 0;
};

// One statement over every searched storage: the matches are counted,
// ordered and cut to the page in the database. A native row is matched by
// the text of the whole row (every column, system ones included), a
// shared-table row by the text of its data, as the two have always been.
Result<MatchPage> match_page(db::Connection& connection, const std::vector<SearchedType>& types, const Uuid& user_id,
                             const RowSearchQuery& query) {
    auto existing = TRY(existing_tables(connection, types));
    constexpr auto kMaxRows = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    std::vector<db::Param> params = {
        db::to_param(user_id), db::to_param(like_literal(query.query)),
        db::to_param(static_cast<long long>(std::min(query.limit, kMaxRows))),
        db::to_param(static_cast<long long>(std::min(query.offset, kMaxRows)))};
    std::vector<std::string> branches;
    for (std::size_t position = 0; position < types.size(); ++position) {
        const auto& storage = types[position].storage;
        if (storage.table) {
            if (!existing.contains(storage.table->name())) continue;
            branches.push_back(fmt::format(
                "SELECT row_id, created_at, {1} AS type_position FROM {0} AS r WHERE user_id = $1 "
                "AND ROW(r.*)::text ILIKE '%' || $2 || '%'",
                storage.table->name(), position));
        } else {
            params.push_back(db::to_param(storage.entity_type_id));
            branches.push_back(fmt::format(
                "SELECT row_id, created_at, {} AS type_position FROM custom_entity_rows WHERE entity_type_id = ${} "
                "AND user_id = $1 AND data::text ILIKE '%' || $2 || '%'",
                position, params.size()));
        }
    }
    MatchPage page;
    if (branches.empty()) return page;
    auto sql = fmt::format(
        "WITH matches AS ({}) "
        "SELECT (SELECT count(*) FROM matches) AS total, p.row_id::text AS row_id, p.type_position "
        "FROM (SELECT 1) AS one LEFT JOIN LATERAL (SELECT row_id, type_position FROM matches "
        "ORDER BY created_at DESC, type_position, row_id LIMIT $3 OFFSET $4) AS p ON true",
        fmt::join(branches, " UNION ALL "));
    auto result = TRY(connection.execute_params(sql, params));
    for (const auto& row : result.rows()) {
        page.total = static_cast<std::uint64_t>(TRY(row.int64("total")));
        if (row.is_null(1)) continue;
        page.entries.push_back({TRY(row.uuid("row_id")), static_cast<std::size_t>(TRY(row.int64("type_position")))});
    }
    return page;
}

std::string uuid_array(const std::vector<Uuid>& ids) {
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) texts.push_back(id.to_string());
    return qb::text_array_literal(texts);
}

// The rows of one type that are on the page, by id.
Result<std::map<Uuid, FoundRow>> page_rows(db::Connection& connection, const TypeStorage& storage,
                                           const Uuid& user_id, const std::vector<Uuid>& ids) {
    std::map<Uuid, FoundRow> rows;
    if (storage.table) {
        auto columns = TRY(qb::table_columns(connection, *storage.table));
        auto result = TRY(connection.execute(
            fmt::format("SELECT {} FROM {} WHERE user_id = $1 AND row_id = ANY($2::uuid[])",
                        qb::native_select_list(storage.fields, columns), storage.table->name()),
            user_id, uuid_array(ids)));
        for (const auto& row : result.rows()) {
            // A row that does not convert is left out, as a listing leaves it out.
            auto converted = qb::native_row_to_entity_row(row, storage.entity_type_id, storage.fields);
            if (!converted) continue;
            rows.emplace(converted->row_id, FoundRow{converted->row_id, std::move(converted->data),
                                                     converted->created_at, converted->updated_at});
        }
        return rows;
    }
    auto result = TRY(connection.execute(
        fmt::format("SELECT row_id::text AS row_id, data::text AS data, {} AS created_at, {} AS updated_at "
                    "FROM custom_entity_rows WHERE user_id = $1 AND entity_type_id = $2 AND row_id = ANY($3::uuid[])",
                    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at")),
        user_id, storage.entity_type_id, uuid_array(ids)));
    for (const auto& row : result.rows()) {
        auto id = TRY(row.uuid("row_id"));
        rows.emplace(id, FoundRow{id, TRY(row.json("data")),
                                  UtcTime(std::chrono::microseconds(TRY(row.int64("created_at")))),
                                  UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))))});
    }
    return rows;
}

bool contains(const std::optional<std::vector<Uuid>>& ids, const Uuid& id) {
    return std::ranges::find(*ids, id) != ids->end();
}

// --- reference lookup --------------------------------------------------------------

std::string missing_display_field_message(const std::string& field, std::string_view preview) {
    return fmt::format(
        "'{}': reference field has no `reference_display_field` set, \n"
        "                 cannot resolve name '{}' to a UID. Provide the UUID directly, \n"
        "                 or set a display field on the reference column.",
        field, preview);
}

Result<std::vector<Uuid>> matching_row_ids(const db::Pool& pool, const EntityType& referenced,
                                           const std::string& display_field, const std::string& text,
                                           const Uuid& user_id) {
    auto connection = TRY(pool.acquire());
    std::vector<Uuid> ids;
    auto collect = [&](const db::QueryResult& result) {
        for (const auto& row : result.rows())
            if (auto id = row.text("row_id"); id)
                if (auto uuid = Uuid::parse(*id)) ids.push_back(*uuid);
    };
    if (!referenced.table_name) {
        auto result = connection->execute(
            "SELECT row_id::text AS row_id FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = "
            "$2 "
            "AND data->>($3) = $4 LIMIT 2",
            referenced.entity_type_id, user_id, display_field, text);
        if (!result)
            return std::unexpected(AppError::internal("Failed to query JSONB for reference lookup: " +
                                                      result.error().message()));
        collect(*result);
        return ids;
    }
    auto failed = [](const AppError& error) {
        return AppError::internal("Failed to query native table for reference lookup: " + error.message());
    };
    auto table = NativeTable::from_stored(*referenced.table_name);
    if (!table) return std::unexpected(failed(table.error()));
    // Compared as text, so a display column of any type matches its written
    // form instead of failing on a name that does not parse as that type.
    auto result = connection->execute(
        fmt::format("SELECT row_id::text AS row_id FROM {} WHERE user_id = $1 AND {}::text = $2 LIMIT 2",
                    table->name(), db::quote_ident(ddl_builder::sanitize_column_name(display_field))),
        user_id, text);
    if (!result) return std::unexpected(failed(result.error()));
    collect(*result);
    return ids;
}

}  // namespace

// --- reading -------------------------------------------------------------------

// Every native row enters the row index in the transaction that stores it
// (rows older than the index were entered by its migration), so a row the
// index does not know is no row of the user: there is no scan of the
// native tables to fall back to.
Result<EntityRow> get_row(const db::Pool& pool, UserId user, RowId row) {
    auto type_id = TRY(row_storage::find_row_type(DbHandle::borrow(pool), user.value, row.value));
    if (!type_id) return std::unexpected(not_found());
    auto type = TRY(entity_type_service::get_entity_type(pool, user, EntityTypeId(*type_id)));
    auto storage = TRY(read_storage(type));
    // A row deleted since the lookup above reads as not found here.
    return row_storage::get_row(DbHandle::borrow(pool), storage, user.value, row.value);
}

Result<std::vector<EntityRow>> list_rows(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const query_builder::Page& page) {
    auto type = TRY(entity_type_service::get_entity_type_or_not_found(pool, entity_type, user));
    auto storage = TRY(read_storage(type));
    return row_storage::list_rows(DbHandle::borrow(pool), storage, user.value, page);
}

Result<std::vector<row_change_history::RowChangeHistoryEntry>> get_row_history(const db::Pool& pool,
                                                                               RowId row, UserId user) {
    return row_change_history::list_row_history(pool, row.value, user.value);
}

// --- creating ------------------------------------------------------------------

void fill_auto_fields_on_create(Json& data, const FieldDefinitions& fields) {
    if (!data.is_object()) return;
    auto now = time_text_now();
    for (const auto& field : fields) {
        if (!models::entity_type::is_default_column(field)) continue;
        if (field.name == "created_at" || field.name == "updated_at") {
            data[field.name] = now;
        } else if (field.name == "uid" && !data.contains("uid")) {
            data["uid"] = new_uuid_text();
        }
    }
}

void fill_auto_fields_on_update(Json& data, const FieldDefinitions& fields) {
    if (!data.is_object()) return;
    auto now = time_text_now();
    for (const auto& field : fields) {
        if (!models::entity_type::is_default_column(field)) continue;
        if (field.name == "updated_at") {
            data["updated_at"] = now;
        } else if (field.name == "created_at" || field.name == "uid") {
            data.erase(field.name);
        }
    }
}

Result<PreparedRow> prepare_row_data(db::Tx& tx, const TypeStorage& storage, const Json& data,
                                     std::string_view source, const Uuid& user_id) {
    TRY(validate_row_data(storage.fields, data));
    PreparedRow prepared{data, Json::object()};
    if (prepared.data.is_object()) {
        for (const auto& field : storage.fields) {
            if (models::entity_type::is_default_column(field)) continue;
            if (field.field_type == FieldType::AutoIncrement) {
                prepared.data[field.name] = TRY(next_running_number(tx, storage, field));
            } else if (generates_uuid(field)) {
                prepared.data[field.name] = new_uuid_text();
            }
        }
    }
    fill_auto_fields_on_create(prepared.data, storage.fields);
    if (source == "user") prepared.field_metadata = history::human_field_metadata(prepared.data, user_id);
    return prepared;
}

Result<EntityRow> create_row(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                             const CreateEntityRowRequest& request, std::string_view source) {
    auto tx = TRY(pool.transaction());
    auto [type, storage] = TRY(load_for_write(tx, user, entity_type));
    TRY(require_object(request.data));
    if (request.document) TRY(stored_text::refuse_nul("document", *request.document));
    TRY(lock_all_running_numbers(tx, storage));
    auto prepared = TRY(prepare_row_data(tx, storage, request.data, source, user.value));
    auto inserted = row_storage::insert_row(DbHandle(tx), storage, user.value,
                                            {std::string(source), std::move(prepared.data),
                                             std::move(prepared.field_metadata), request.document});
    if (!inserted) return std::unexpected(row_write_error(inserted.error(), storage.fields, request.data));
    TRY(history::record_row_change(DbHandle(tx), inserted->row_id, inserted->entity_type_id, user.value, "create",
                                   history::diff_created_fields(inserted->data), source));
    TRY(tx.commit());
    grow_options(pool, user, storage, inserted->data);
    return std::move(*inserted);
}

Result<void> dry_run_create_row(const db::Pool& pool, UserId user, EntityTypeId entity_type, const Json& data,
                                std::string_view source) {
    // Never committed: the trial insert and anything the preparation read
    // go when the transaction is dropped.
    auto tx = TRY(pool.transaction());
    auto [type, storage] = TRY(load_for_write(tx, user, entity_type));
    TRY(require_object(data));
    auto prepared = TRY(prepare_row_data(tx, storage, data, source, user.value));
    if (!storage.is_native()) return check_required_fields(storage.fields, prepared.data);
    auto inserted =
        qb::native_insert_row_in_tx(tx.connection(), *storage.table, user.value, storage.fields,
                                    {std::string(source), prepared.data, prepared.field_metadata, {}});
    if (!inserted) return std::unexpected(row_write_error(inserted.error(), storage.fields, prepared.data));
    return {};
}

Result<std::uint64_t> create_rows_bulk(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                       const std::vector<Json>& rows, std::string_view source) {
    if (rows.empty()) return 0;
    auto tx = TRY(pool.transaction());
    auto [type, storage] = TRY(load_for_write(tx, user, entity_type));

    std::vector<PreparedRow> prepared;
    prepared.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        auto checked = validate_row_data(storage.fields, rows[index]);
        if (checked) checked = require_object(rows[index]);
        if (!checked)
            return std::unexpected(
                AppError::bad_request(fmt::format("Row {}: {}", index, checked.error().fmt())));
        PreparedRow row{rows[index], Json::object()};
        auto detached = detach_reference(row.data, storage.fields);
        for (auto& [name, value] : detached.items())
            row.field_metadata[name] = Json{{"_detached_ref", value}};
        for (const auto& field : storage.fields) {
            if (models::entity_type::is_default_column(field) || !generates_uuid(field)) continue;
            if (!row.data.contains(field.name)) row.data[field.name] = new_uuid_text();
        }
        fill_auto_fields_on_create(row.data, storage.fields);
        prepared.push_back(std::move(row));
    }

    // Running numbers, like single creation, but counted on in memory: the
    // lock keeps every other writer out until the commit.
    TRY(lock_all_running_numbers(tx, storage));
    for (const auto& field : storage.fields) {
        if (!is_auto_increment(field)) continue;
        auto next = TRY(next_running_number(tx, storage, field));
        for (auto& row : prepared) row.data[field.name] = next++;
    }
    auto inserted = insert_batch(tx.connection(), storage, user.value, source, prepared);
    if (!inserted) return std::unexpected(row_write_error(inserted.error(), storage.fields));
    TRY(tx.commit());
    grow_options_once(pool, user, storage, prepared);
    return prepared.size();
}

// --- changing ------------------------------------------------------------------

namespace {

// The stored value of every key the caller sent; a key the storage did not
// keep (a native NULL, a name with no column) reads as null.
Json stored_values_of(const Json& sent, const Json& stored) {
    Json values = Json::object();
    for (const auto& [key, value] : sent.items()) {
        auto found = stored.find(key);
        values[key] = found == stored.end() ? Json() : *found;
    }
    return values;
}

}  // namespace

Result<EntityRow> update_row(const db::Pool& pool, UserId user, RowId row,
                             const UpdateEntityRowRequest& request) {
    auto tx = TRY(pool.transaction());
    auto [type, read_storage_of_type, current] = TRY(read_row_for_write(tx, user, row));

    // The early check answers a stale writer before validation; the UPDATE
    // repeats it, so a writer that passes here can still lose the race.
    auto expected = TRY(models::expected_updated_at(request));
    if (expected) {
        auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(current.updated_at - *expected);
        if (std::chrono::abs(apart).count() > 1000)
            return std::unexpected(AppError::conflict(std::string(kStaleRowMessage)));
    }
    if (request.document) TRY(stored_text::refuse_nul("document", *request.document));

    std::optional<Json> new_data;
    if (request.data && !request.data->is_null()) {
        TRY(require_object(*request.data));
        new_data = *request.data;
    }
    auto metadata_patch = new_data ? history::human_field_metadata(*new_data, user.value) : Json::object();

    auto storage = new_data ? TRY(write_storage(type)) : std::move(read_storage_of_type);
    if (new_data) {
        TRY(validate_row_data(storage.fields, *new_data));
        fill_auto_fields_on_update(*new_data, storage.fields);
    }

    auto updated = row_storage::update_row(DbHandle(tx), storage, user.value, row.value,
                                           {new_data, std::move(metadata_patch), request.document, expected});
    if (!updated)
        return std::unexpected(row_write_error(updated.error(), storage.fields, new_data.value_or(Json())));

    // History and watch rules compare what was stored, not what was sent: a
    // native column gives a value back in its own form (2 sent to a DOUBLE
    // column reads 2.0), and a change that is no change is not recorded.
    // Both are written in the update's transaction: the change, its entry
    // and its queued messages are kept together or not at all.
    if (new_data) new_data = stored_values_of(*new_data, updated->data);
    if (new_data) {
        auto changed = history::diff_changed_fields(current.data, *new_data);
        if (!changed.empty()) {
            auto entry = TRY(history::record_row_change(DbHandle(tx), row.value, current.entity_type_id, user.value,
                                                        "update", changed, "human"));
            TRY(history::mark_near_conflict(DbHandle(tx), entry, row.value, user.value));
        }
    }
    TRY(notification_service::evaluate_watch_rules(tx.connection(), user.value, updated->entity_type_id,
                                                   updated->row_id, current.data, new_data));
    TRY(tx.commit());
    grow_options(pool, user, storage, updated->data);
    return updated;
}

Result<void> delete_row(const db::Pool& pool, UserId user, RowId row) {
    auto tx = TRY(pool.transaction());
    auto [type, storage, current] = TRY(read_row_for_write(tx, user, row));
    TRY(row_storage::delete_row(DbHandle(tx), storage, user.value, row.value));
    TRY(history::record_row_change(DbHandle(tx), row.value, current.entity_type_id, user.value, "delete",
                                   history::diff_deleted_fields(current.data), "human"));
    return tx.commit();
}

Result<EntityRow> update_field_confidence(const db::Pool& pool, UserId user, RowId row,
                                          const std::string& field, std::optional<double> confidence) {
    if (confidence && !(*confidence >= 0.0 && *confidence <= 1.0))
        return std::unexpected(AppError::bad_request(std::string(kConfidenceRangeMessage)));
    auto tx = TRY(pool.transaction());
    auto [type, storage, current] = TRY(read_row_for_write(tx, user, row));

    const Json* previous = nullptr;
    if (current.field_metadata.is_object()) {
        auto found = current.field_metadata.find(field);
        if (found != current.field_metadata.end()) previous = &*found;
    }
    bool has_entry = previous && previous->is_object();
    Json entry = Json::object();
    entry["source"] = has_entry && previous->contains("source") && (*previous)["source"].is_string()
                          ? (*previous)["source"]
                          : Json("human");
    entry["source_id"] = has_entry && previous->contains("source_id") ? (*previous)["source_id"] : Json();
    entry["confidence"] = confidence ? Json(*confidence) : Json();
    entry["updated_at"] = time_text_now();
    entry["updated_by"] = user.value.to_string();

    auto updated = TRY(row_storage::update_row(DbHandle(tx), storage, user.value, row.value,
                                               {std::nullopt, Json{{field, std::move(entry)}}, std::nullopt,
                                                std::nullopt}));
    TRY(tx.commit());
    return updated;
}

// --- references and search -----------------------------------------------------

Result<void> find_row_by_reference(const db::Pool& pool, Json& data, const FieldDefinitions& fields,
                                   UserId user) {
    if (!data.is_object()) return {};
    for (const auto& field : fields) {
        if (!field.reference_entity_type_id) continue;
        auto member = data.find(field.name);
        if (member == data.end() || !member->is_string()) continue;
        auto text = member->get<std::string>();
        if (Uuid::parse(text)) continue;
        if (!field.reference_display_field)
            return std::unexpected(AppError::bad_request(missing_display_field_message(
                field.name, truncate_with_ellipsis(text, kReferencePreviewBytes))));
        auto referenced =
            entity_type_service::get_entity_type(pool, user, EntityTypeId(*field.reference_entity_type_id));
        if (!referenced)
            return std::unexpected(
                AppError::bad_request(fmt::format("'{}': referenced entity type {} not found", field.name,
                                                  field.reference_entity_type_id->to_string())));
        auto ids = TRY(matching_row_ids(pool, *referenced, *field.reference_display_field, text, user.value));
        auto resolved = reference_match_outcome(field, text, referenced->name, ids);
        if (!resolved) return std::unexpected(AppError::bad_request(std::move(resolved.error())));
        *member = resolved->to_string();
    }
    return {};
}

Result<RowSearchPage> search_rows(const db::Pool& pool, UserId user, const RowSearchQuery& query) {
    auto types = TRY(entity_type_service::list_entity_types_with_counts(pool, user));
    std::erase_if(types, [&](const EntityType& type) {
        if (query.group_ids && !query.group_ids->empty() &&
            (!type.group_id || !contains(query.group_ids, *type.group_id)))
            return true;
        return query.entity_type_ids && !query.entity_type_ids->empty() &&
               !contains(query.entity_type_ids, type.entity_type_id);
    });
    RowSearchPage page;
    if (types.empty()) return page;

    auto connection = TRY(pool.acquire());
    std::map<Uuid, std::string> group_names;
    if (std::ranges::any_of(types, [](const EntityType& type) { return type.group_id.has_value(); })) {
        auto groups = connection->execute(
            "SELECT group_id::text AS group_id, name FROM entity_groups WHERE user_id = $1", user.value);
        if (groups)
            for (const auto& row : groups->rows()) {
                auto id = row.text("group_id");
                auto name = row.text("name");
                if (!id || !name) continue;
                if (auto uuid = Uuid::parse(*id)) group_names.emplace(*uuid, *name);
            }
    }

    std::vector<SearchedType> searched;
    for (const auto& type : types) {
        auto storage = read_storage(type);
        // A table name in a form the program never gives has no rows to find.
        if (!storage) continue;
        std::optional<std::string> group_name;
        if (type.group_id)
            if (auto name = group_names.find(*type.group_id); name != group_names.end()) group_name = name->second;
        searched.push_back({&type, std::move(*storage), std::move(group_name)});
    }

    auto matches = TRY(match_page(*connection, searched, user.value, query));
    page.total = matches.total;
    std::map<std::size_t, std::vector<Uuid>> ids_by_type;
    for (const auto& entry : matches.entries) ids_by_type[entry.type_position].push_back(entry.row_id);
    std::map<std::size_t, std::map<Uuid, FoundRow>> rows_by_type;
    for (const auto& [position, ids] : ids_by_type)
        rows_by_type[position] = TRY(page_rows(*connection, searched[position].storage, user.value, ids));

    auto lowered_query = text::to_lower_unicode(query.query);
    for (const auto& entry : matches.entries) {
        auto& rows = rows_by_type[entry.type_position];
        auto found = rows.find(entry.row_id);
        // Deleted since the match, or not convertible: left out of the page.
        if (found == rows.end()) continue;
        const auto& searched_type = searched[entry.type_position];
        auto& row = found->second;
        auto fields = matching_fields(row.data, lowered_query);
        page.results.push_back({row.row_id, searched_type.type->entity_type_id, searched_type.type->name,
                                searched_type.group_name, std::move(row.data), std::move(fields), row.created_at,
                                row.updated_at});
    }
    return page;
}

}  // namespace orvel_backend::services::entity_row_service
