#include "entities/entity_type_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::entity_type_service {
namespace {

using models::EntityType;
using models::FieldDefinition;
using models::FieldType;
using models::UtcTime;
using models::entity_type::FieldDefinitions;

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

AppError database_error(std::string message) {
    return AppError::database({std::move(message), ""});
}

// Column decoding. Each reader returns the cause of a failure; the caller
// names the column in front of it.

Result<Uuid> uuid_value(std::string_view text) {
    if (auto id = Uuid::parse(text)) return *id;
    return std::unexpected(database_error(fmt::format("{} is not a UUID", text::debug_quote(text))));
}

Result<Uuid> read_uuid(const db::Row& row, std::string_view column) {
    return uuid_value(TRY(row.text(column)));
}

Result<std::optional<Uuid>> read_optional_uuid(const db::Row& row, std::string_view column) {
    auto text = TRY(row.opt_text(column));
    if (!text) return std::optional<Uuid>();
    return std::optional<Uuid>(TRY(uuid_value(*text)));
}

Result<nlohmann::json> parse_json(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(database_error("not readable as JSON"));
    return value;
}

Result<std::optional<nlohmann::json>> read_optional_json(const db::Row& row, std::string_view column) {
    auto text = TRY(row.opt_text(column));
    if (!text) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(TRY(parse_json(*text)));
}

// TEXT[] columns leave the database as JSON arrays (see entity_type_columns).
Result<std::optional<std::vector<std::string>>> read_optional_names(const db::Row& row,
                                                                    std::string_view column) {
    auto value = TRY(read_optional_json(row, column));
    if (!value) return std::optional<std::vector<std::string>>();
    std::vector<std::string> names;
    if (!value->is_array()) return std::unexpected(database_error("not an array of texts"));
    for (const auto& element : *value) {
        if (!element.is_string()) return std::unexpected(database_error("not an array of texts"));
        names.push_back(element.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(names));
}

// Timestamps leave the database as microseconds since the epoch, so that
// reading them depends on neither the session's time zone nor its date style.
Result<UtcTime> read_time(const db::Row& row, std::string_view column) {
    auto index = row.column_index(column);
    if (!index)
        return std::unexpected(database_error(fmt::format("no column named \"{}\" in the row", column)));
    return UtcTime(std::chrono::microseconds(TRY(row.int64(*index))));
}

template <class Read>
auto decode(const db::Row& row, std::string_view column, Read&& read) -> decltype(read(row, column)) {
    auto value = read(row, column);
    if (!value)
        return std::unexpected(database_error(
            fmt::format("error occurred while decoding column \"{}\": {}", column, value.error().message())));
    return value;
}

Result<std::string> read_text(const db::Row& row, std::string_view column) {
    return row.text(column);
}

Result<std::optional<std::string>> read_optional_text(const db::Row& row, std::string_view column) {
    return row.opt_text(column);
}

Result<nlohmann::json> read_json(const db::Row& row, std::string_view column) {
    return parse_json(TRY(row.text(column)));
}

Result<std::int64_t> read_count(const db::Row& row, std::string_view column) {
    return row.int64(column);
}

std::string select_entity_types(std::string_view condition) {
    return fmt::format("SELECT {} FROM custom_entity_types WHERE {}", entity_type_columns(), condition);
}

Result<std::vector<EntityType>> all_entity_types(const db::QueryResult& result) {
    std::vector<EntityType> types;
    types.reserve(static_cast<std::size_t>(result.size()));
    for (const auto& row : result.rows()) types.push_back(TRY(entity_type_from_row(row)));
    return types;
}

// Runs one statement of a transaction under a savepoint, so that a statement
// the database refuses is undone alone and the transaction goes on.
template <class... Args>
Result<db::QueryResult> run_guarded(db::Connection& connection, std::string_view sql, const Args&... args) {
    TRY(connection.execute("SAVEPOINT entity_type_step"));
    auto result = connection.execute(sql, args...);
    if (!result) {
        // Should the rollback fail too, the transaction stays aborted and its
        // commit reports it.
        (void)connection.execute("ROLLBACK TO SAVEPOINT entity_type_step");
        return result;
    }
    TRY(connection.execute("RELEASE SAVEPOINT entity_type_step"));
    return result;
}

// Listing with counts.

std::unordered_map<Uuid, std::int64_t> shared_row_counts(const db::Pool& pool, const Uuid& user) {
    auto counts = [&]() -> Result<std::unordered_map<Uuid, std::int64_t>> {
        auto connection = TRY(pool.acquire());
        auto result = TRY(connection->execute(
            "SELECT entity_type_id, COUNT(*)::bigint AS row_count FROM custom_entity_rows "
            "WHERE user_id = $1 GROUP BY entity_type_id",
            user));
        std::unordered_map<Uuid, std::int64_t> by_type;
        for (const auto& row : result.rows())
            by_type[TRY(read_uuid(row, "entity_type_id"))] = TRY(row.int64("row_count"));
        return by_type;
    }();
    if (!counts) {
        log::warn(kLogTarget, "row-count: grouped custom_entity_rows count failed: {}",
                  counts.error().message());
        return {};
    }
    return std::move(*counts);
}

Result<std::int64_t> native_row_count(const db::Pool& pool, const EntityType& type, const Uuid& user) {
    auto table = TRY(NativeTable::from_stored(*type.table_name));
    auto connection = TRY(pool.acquire());
    return query_builder::native_count_rows(*connection, table, user);
}

// The counts of the types that keep their rows in a native table, in their
// order: a few at a time, each on a pooled connection of its own.
std::vector<Result<std::int64_t>> native_row_counts(const db::Pool& pool,
                                                    const std::vector<const EntityType*>& types,
                                                    const Uuid& user) {
    std::vector<Result<std::int64_t>> counts(types.size(), std::int64_t{0});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t index = next++; index < types.size(); index = next++)
            counts[index] = native_row_count(pool, *types[index], user);
    };
    std::size_t worker_count = std::min(types.size(), kMaxConcurrentCounts);
    {
        std::vector<std::jthread> workers;
        for (std::size_t worker = 1; worker < worker_count; ++worker) workers.emplace_back(work);
        work();
    }
    return counts;
}

// Creation.

// The native tables of the user's types (the new one included), for the
// foreign keys of reference fields. Names not in the program's own form are
// left out. A failed read gives no foreign keys, not a failed creation.
std::map<Uuid, NativeTable> native_tables_of(db::Connection& connection, const Uuid& user) {
    auto result = run_guarded(connection,
                              "SELECT entity_type_id, table_name FROM custom_entity_types "
                              "WHERE user_id = $1 AND table_name IS NOT NULL",
                              user);
    std::map<Uuid, NativeTable> tables;
    if (!result) return tables;
    for (const auto& row : result->rows()) {
        auto id = read_uuid(row, "entity_type_id");
        auto name = row.text("table_name");
        if (!id || !name) continue;
        if (auto table = NativeTable::from_stored(*name)) tables.emplace(*id, std::move(*table));
    }
    return tables;
}

void add_foreign_keys(db::Connection& connection, const NativeTable& table, const FieldDefinitions& fields,
                      const Uuid& user) {
    if (std::ranges::none_of(fields, models::entity_type::is_reference_field)) return;
    auto targets = native_tables_of(connection, user);
    for (const auto& statement : ddl_builder::add_constraint_sql(table, fields, targets)) {
        if (auto added = run_guarded(connection, statement); !added)
            log::debug(kLogTarget, "FK constraint skipped for {}: {}", table.name(), added.error().message());
    }
}

nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json creation_change(const EntityType& type) {
    return {
        {"name", type.name},
        {"description", optional_json(type.description)},
        {"field_definitions", type.field_definitions},
        {"group_id", type.group_id ? nlohmann::json(type.group_id->to_string()) : nlohmann::json(nullptr)},
        {"table_name", optional_json(type.table_name)},
    };
}

Result<EntityType> create_in_transaction(db::Connection& connection, const Uuid& user,
                                         const models::CreateEntityTypeRequest& request,
                                         const nlohmann::json& field_definitions,
                                         const FieldDefinitions& fields,
                                         const std::optional<Uuid>& group_id) {
    auto tx = TRY(db::Tx::begin(connection));
    auto inserted = TRY(entity_type_from_row(TRY(tx.connection().query_one(
        fmt::format(
            "INSERT INTO custom_entity_types (user_id, name, description, field_definitions, group_id) "
            "VALUES ($1, $2, $3, $4::jsonb, $5) RETURNING {}",
            entity_type_columns()),
        user, request.name, request.description, field_definitions, group_id))));

    auto table = TRY(choose_native_table(tx.connection(), inserted.entity_type_id));
    auto statements =
        TRY(ddl_builder::create_table_sql(table, fields, ddl_builder::literal_quoter(tx.connection())));
    for (const auto& statement : statements) {
        if (auto created = tx.connection().execute(statement); !created)
            return std::unexpected(AppError::internal(fmt::format("Failed to create native table {}: {}",
                                                                  table.name(), created.error().message())));
    }

    auto stored = TRY(entity_type_from_row(TRY(tx.connection().query_one(
        fmt::format(
            "UPDATE custom_entity_types SET table_name = $1 WHERE entity_type_id = $2 AND user_id = $3 "
            "RETURNING {}",
            entity_type_columns()),
        table.name(), inserted.entity_type_id, user))));
    add_foreign_keys(tx.connection(), table, fields, user);
    TRY(tx.commit());
    return stored;
}

// Option growth.

struct OptionCandidate {
    std::string field_name;
    std::string option;
};

bool is_open_select(const FieldDefinition& field) {
    return field.field_type == FieldType::Select && field.allow_new_options.value_or(false);
}

bool has_option(const FieldDefinition& field, std::string_view option) {
    return field.options && std::ranges::find(*field.options, option) != field.options->end();
}

// The trimmed texts a row gives its open selects that are not yet options, in
// field order; works on the caller's copy and touches no database.
std::vector<OptionCandidate> option_candidates(const FieldDefinitions& fields, const nlohmann::json& data) {
    std::vector<OptionCandidate> candidates;
    for (const auto& field : fields) {
        if (!is_open_select(field)) continue;
        auto value = data.find(field.name);
        if (value == data.end() || !value->is_string()) continue;
        auto option = text::trim(value->get_ref<const std::string&>());
        if (option.empty() || has_option(field, option)) continue;
        candidates.push_back({field.name, std::string(option)});
    }
    return candidates;
}

// Appends the candidates to the stored definitions; returns the columns whose
// options grew, in the order they first grew (none: nothing changed).
std::vector<std::string> grow_options(FieldDefinitions& fields,
                                      const std::vector<OptionCandidate>& candidates) {
    std::vector<std::string> grown_columns;
    for (auto& field : fields) {
        if (!is_open_select(field)) continue;
        if (!field.options) field.options.emplace();
        for (const auto& candidate : candidates) {
            if (candidate.field_name != field.name || has_option(field, candidate.option)) continue;
            field.options->push_back(candidate.option);
            auto column = ddl_builder::sanitize_column_name(field.name);
            if (std::ranges::find(grown_columns, column) == grown_columns.end())
                grown_columns.push_back(column);
        }
    }
    return grown_columns;
}

struct StoredGrowth {
    nlohmann::json field_definitions;
    std::optional<std::string> table_name;
    std::vector<std::string> grown_columns;
};

// Reads the stored definitions under the type's row lock, grows them and
// writes them back before the lock is released. None when nothing grew.
Result<std::optional<StoredGrowth>> store_grown_options(db::Connection& connection, UserId user,
                                                        EntityTypeId entity_type,
                                                        const std::vector<OptionCandidate>& candidates) {
    auto tx = TRY(db::Tx::begin(connection));
    auto type = TRY(lock_entity_type_for_update(tx, user, entity_type));
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields) return std::optional<StoredGrowth>();
    auto grown_columns = grow_options(*fields, candidates);
    if (grown_columns.empty()) return std::optional<StoredGrowth>();

    auto field_definitions = models::entity_type::field_definitions_to_json(*fields);
    TRY(
        tx.connection().execute("UPDATE custom_entity_types SET field_definitions = $1::jsonb WHERE "
                                "entity_type_id = $2 AND user_id = $3",
                                field_definitions, entity_type.value, user.value));
    TRY(tx.commit());
    return std::optional<StoredGrowth>(
        StoredGrowth{std::move(field_definitions), std::move(type.table_name), std::move(grown_columns)});
}

// A column that a closed select once had keeps the value check PostgreSQL
// named <table>_<column>_check; grown options would fail it. Failures are
// ignored: the check may never have existed.
void drop_option_checks(db::Connection& connection, const std::string& table_name,
                        const std::vector<std::string>& columns) {
    auto table = NativeTable::from_stored(table_name);
    if (!table) return;
    for (const auto& column : columns) {
        auto constraint = db::quote_ident(fmt::format("{}_{}_check", table->name(), column));
        (void)connection.execute(
            fmt::format("ALTER TABLE {} DROP CONSTRAINT IF EXISTS {}", table->name(), constraint));
    }
}

}  // namespace

std::string entity_type_columns() {
    return "entity_type_id, user_id, name, description, field_definitions, group_id, "
           "mcp_prompt_entity_template, mcp_prompt_row_template, "
           "to_jsonb(mcp_response_fields) AS mcp_response_fields, default_view_mode, table_name, "
           "to_jsonb(match_key_fields) AS match_key_fields, primary_geo_field, validity_window, "
           "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
           "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";
}

Result<EntityType> entity_type_from_row(const db::Row& row) {
    EntityType type;
    type.entity_type_id = TRY(decode(row, "entity_type_id", read_uuid));
    type.user_id = TRY(decode(row, "user_id", read_uuid));
    type.name = TRY(decode(row, "name", read_text));
    type.description = TRY(decode(row, "description", read_optional_text));
    type.field_definitions = TRY(decode(row, "field_definitions", read_json));
    type.group_id = TRY(decode(row, "group_id", read_optional_uuid));
    type.mcp_prompt_entity_template = TRY(decode(row, "mcp_prompt_entity_template", read_optional_text));
    type.mcp_prompt_row_template = TRY(decode(row, "mcp_prompt_row_template", read_optional_text));
    type.mcp_response_fields = TRY(decode(row, "mcp_response_fields", read_optional_names));
    type.default_view_mode = TRY(decode(row, "default_view_mode", read_optional_text));
    type.table_name = TRY(decode(row, "table_name", read_optional_text));
    type.match_key_fields = TRY(decode(row, "match_key_fields", read_optional_names));
    type.primary_geo_field = TRY(decode(row, "primary_geo_field", read_optional_text));
    type.validity_window = TRY(decode(row, "validity_window", read_optional_json));
    type.created_at = TRY(decode(row, "created_at", read_time));
    type.updated_at = TRY(decode(row, "updated_at", read_time));
    if (row.column_index("row_count")) type.row_count = TRY(decode(row, "row_count", read_count));
    return type;
}

Result<EntityType> get_entity_type(const db::Pool& pool, UserId user, EntityTypeId entity_type) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(select_entity_types("entity_type_id = $1 AND user_id = $2"),
                                         entity_type.value, user.value));
    if (!row) return std::unexpected(not_found());
    return entity_type_from_row(*row);
}

Result<EntityType> get_entity_type_or_not_found(const db::Pool& pool, EntityTypeId entity_type, UserId user) {
    return get_entity_type(pool, user, entity_type);
}

Result<std::vector<EntityType>> list_entity_types_with_counts(const db::Pool& pool, UserId user) {
    auto types = TRY([&]() -> Result<std::vector<EntityType>> {
        auto connection = TRY(pool.acquire());
        return all_entity_types(
            TRY(connection->execute(select_entity_types("user_id = $1 ORDER BY name"), user.value)));
    }());

    auto shared_counts = shared_row_counts(pool, user.value);
    std::vector<const EntityType*> native_types;
    for (const auto& type : types)
        if (type.table_name) native_types.push_back(&type);
    auto native_counts = native_row_counts(pool, native_types, user.value);

    std::unordered_map<Uuid, std::int64_t> native_by_type;
    for (std::size_t index = 0; index < native_types.size(); ++index) {
        const auto& id = native_types[index]->entity_type_id;
        if (native_counts[index]) {
            native_by_type[id] = *native_counts[index];
        } else {
            log::warn(kLogTarget, "row-count: native count failed for type {}: {}", id.to_string(),
                      native_counts[index].error().fmt());
            native_by_type[id] = 0;
        }
    }
    for (auto& type : types) {
        const auto& counts = type.table_name ? native_by_type : shared_counts;
        auto found = counts.find(type.entity_type_id);
        type.row_count = found == counts.end() ? 0 : found->second;
    }
    return types;
}

nlohmann::json dedupe_field_definitions(const nlohmann::json& field_definitions) {
    if (!field_definitions.is_array()) return field_definitions;
    std::set<std::string> seen;
    std::vector<bool> keeps(field_definitions.size(), true);
    for (std::size_t index = field_definitions.size(); index-- > 0;) {
        const auto& element = field_definitions[index];
        if (!element.is_object()) continue;
        auto name = element.find("name");
        if (name == element.end() || !name->is_string()) continue;
        keeps[index] = seen.insert(name->get<std::string>()).second;
    }
    auto kept = nlohmann::json::array();
    for (std::size_t index = 0; index < field_definitions.size(); ++index)
        if (keeps[index]) kept.push_back(field_definitions[index]);
    return kept;
}

Result<FieldDefinitions> checked_field_definitions(const nlohmann::json& field_definitions) {
    auto fields = models::entity_type::parse_field_definitions(field_definitions);
    if (!fields) {
        // The position in the text is left out: it would point into the
        // value as re-written here, not into what the caller sent.
        const auto& error = fields.error();
        return std::unexpected(AppError::bad_request(
            error.path.empty() ? fmt::format("Invalid field_definitions: {}", error.reason)
                               : fmt::format("Invalid field_definitions: {}: {}", error.path, error.reason)));
    }
    for (std::size_t index = 0; index < fields->size(); ++index) {
        if (text::trim((*fields)[index].name).empty())
            return std::unexpected(AppError::bad_request(
                fmt::format("Invalid field_definitions: [{}]: a field name must not be empty", index)));
    }
    return std::move(*fields);
}

Result<EntityType> create_entity_type(const db::Pool& pool, UserId user,
                                      const models::CreateEntityTypeRequest& request,
                                      std::optional<Uuid> group_id) {
    auto field_definitions = dedupe_field_definitions(request.field_definitions);
    auto fields = TRY(checked_field_definitions(field_definitions));
    auto created = TRY([&]() -> Result<EntityType> {
        auto connection = TRY(pool.acquire());
        return create_in_transaction(*connection, user.value, request, field_definitions, fields, group_id);
    }());
    log::info(kLogTarget, "Created native table {} for entity type {} ({})", created.table_name.value_or(""),
              created.name, created.entity_type_id.to_string());
    (void)record_type_change(pool, EntityTypeId(created.entity_type_id), user, "create",
                             creation_change(created));
    return created;
}

Result<void> record_type_change(const db::Pool& pool, EntityTypeId entity_type, UserId user,
                                std::string_view change_type, const nlohmann::json& change_data) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO entity_type_change_history (entity_type_id, user_id, change_type, change_data, source) "
        "VALUES ($1, $2, $3, $4::jsonb, 'user')",
        entity_type.value, user.value, change_type, change_data));
    return {};
}

Result<void> update_field_definitions(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                      const FieldDefinitions& fields, const nlohmann::json& data) {
    if (!data.is_object()) return {};
    auto candidates = option_candidates(fields, data);
    if (candidates.empty()) return {};

    auto growth = TRY([&]() -> Result<std::optional<StoredGrowth>> {
        auto connection = TRY(pool.acquire());
        auto stored = TRY(store_grown_options(*connection, user, entity_type, candidates));
        if (stored && stored->table_name)
            drop_option_checks(*connection, *stored->table_name, stored->grown_columns);
        return stored;
    }());
    if (!growth) return {};
    (void)record_type_change(pool, entity_type, user, "update",
                             {{"field_definitions", std::move(growth->field_definitions)}});
    return {};
}

Result<EntityType> lock_entity_type_for_update(db::Tx& tx, UserId user, EntityTypeId entity_type) {
    auto row =
        TRY(tx.connection().query_opt(select_entity_types("entity_type_id = $1 AND user_id = $2 FOR UPDATE"),
                                      entity_type.value, user.value));
    if (!row) return std::unexpected(not_found());
    return entity_type_from_row(*row);
}

}  // namespace orvel_backend::services::entity_type_service
