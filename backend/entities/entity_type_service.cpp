#include "entities/entity_type_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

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
        if (auto undone = connection.execute("ROLLBACK TO SAVEPOINT entity_type_step"); !undone)
            log::debug(kLogTarget, "Rollback to savepoint failed; the commit will report it: {}",
                       undone.error().message());
        return result;
    }
    TRY(connection.execute("RELEASE SAVEPOINT entity_type_step"));
    return result;
}

// Listing with counts.

// A type that keeps its rows in a native table, for the count.
struct NativeCountTarget {
    Uuid entity_type_id;
    NativeTable table;
};

// The types as read, and which of them keep their rows in a native table that
// exists now. A table name in any form but the program's own, or a table that
// is gone, is logged and leaves the type's count at 0.
std::vector<NativeCountTarget> native_count_targets(const db::QueryResult& result,
                                                    const std::vector<EntityType>& types) {
    std::vector<NativeCountTarget> targets;
    for (std::size_t index = 0; index < types.size(); ++index) {
        const auto& type = types[index];
        if (!type.table_name) continue;
        auto table = NativeTable::from_stored(*type.table_name);
        auto has_table = result.row(static_cast<int>(index)).boolean("has_table");
        if (!table) {
            log::warn(kLogTarget, "row-count: native count failed for type {}: {}",
                      type.entity_type_id.to_string(), table.error().fmt());
        } else if (!has_table || !*has_table) {
            log::warn(kLogTarget, "row-count: native count failed for type {}: its table {} does not exist",
                      type.entity_type_id.to_string(), table->name());
        } else {
            targets.push_back({type.entity_type_id, std::move(*table)});
        }
    }
    return targets;
}

// Every count in one statement: the shared table's grouped by type, then one
// count per native table, each tagged with its type. A native type's leftover
// rows in the shared table are not its rows, hence the is_native column.
Result<db::QueryResult> count_rows(db::Connection& connection, const Uuid& user,
                                   const std::vector<NativeCountTarget>& targets) {
    std::string sql =
        "SELECT entity_type_id, FALSE AS is_native, COUNT(*)::bigint AS row_count FROM custom_entity_rows "
        "WHERE user_id = $1 GROUP BY entity_type_id";
    std::vector<db::Param> params{db::to_param(user)};
    for (const auto& target : targets) {
        params.push_back(db::to_param(target.entity_type_id));
        sql += fmt::format(" UNION ALL SELECT ${}::uuid, TRUE, COUNT(*)::bigint FROM {} WHERE user_id = $1",
                           params.size(), db::quote_ident(target.table.name()));
    }
    return connection.execute_params(sql, params);
}

// Sets each type's row_count from the counts; a type without a count has none
// of the user's rows.
Result<void> apply_counts(std::vector<EntityType>& types, const db::QueryResult& counts) {
    std::map<std::pair<Uuid, bool>, std::int64_t> by_type;
    for (const auto& row : counts.rows())
        by_type[{TRY(read_uuid(row, "entity_type_id")), TRY(row.boolean("is_native"))}] =
            TRY(row.int64("row_count"));
    for (auto& type : types) {
        auto found = by_type.find({type.entity_type_id, type.table_name.has_value()});
        type.row_count = found == by_type.end() ? 0 : found->second;
    }
    return {};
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

// Every statement of a creation, on the caller's transaction; the caller
// commits.
Result<EntityType> create_on(db::Tx& tx, const Uuid& user, const models::CreateEntityTypeRequest& request,
                             const nlohmann::json& field_definitions, const FieldDefinitions& fields,
                             const std::optional<Uuid>& group_id) {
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
    TRY(record_type_change(tx.connection(), EntityTypeId(stored.entity_type_id), UserId(user), "create",
                           creation_change(stored)));
    return stored;
}

Result<EntityType> create_in_transaction(const db::Pool& pool, const Uuid& user,
                                         const models::CreateEntityTypeRequest& request,
                                         const nlohmann::json& field_definitions,
                                         const FieldDefinitions& fields,
                                         const std::optional<Uuid>& group_id) {
    auto tx = TRY(pool.transaction());
    auto stored = TRY(create_on(tx, user, request, field_definitions, fields, group_id));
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
// writes them back, with their history entry, before the lock is released:
// commits the caller's fresh transaction when something grew. None when
// nothing grew.
Result<std::optional<StoredGrowth>> store_grown_options(db::Tx& tx, UserId user, EntityTypeId entity_type,
                                                        const std::vector<OptionCandidate>& candidates) {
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
    TRY(record_type_change(tx.connection(), entity_type, user, "update",
                           {{"field_definitions", field_definitions}}));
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
        auto dropped =
            connection.execute(fmt::format("ALTER TABLE {} DROP CONSTRAINT IF EXISTS {}", table->name(), constraint));
        if (!dropped)
            log::warn(kLogTarget, "Dropping the value check of grown column {} of {} failed: {}", column,
                      table->name(), dropped.error().message());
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
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {}, to_regclass(quote_ident(table_name)) IS NOT NULL AS has_table "
                    "FROM custom_entity_types WHERE user_id = $1 ORDER BY name",
                    entity_type_columns()),
        user.value));
    auto types = TRY(all_entity_types(result));

    auto counted = count_rows(*connection, user.value, native_count_targets(result, types));
    auto applied = counted ? apply_counts(types, *counted) : Result<void>(std::unexpected(counted.error()));
    if (!applied) log::warn(kLogTarget, "row-count: counting the rows failed: {}", applied.error().fmt());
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
    auto columns = std::ranges::count_if(*fields, [](const auto& field) {
        return !models::entity_type::is_default_column(field);
    });
    if (static_cast<std::size_t>(columns) > ddl_builder::kMaxFieldColumns)
        return std::unexpected(AppError::bad_request(fmt::format(
            "Invalid field_definitions: {} fields need a column each, and a table holds at most {}", columns,
            ddl_builder::kMaxFieldColumns)));
    return std::move(*fields);
}

Result<EntityType> create_entity_type(const db::Pool& pool, UserId user,
                                      const models::CreateEntityTypeRequest& request,
                                      std::optional<Uuid> group_id) {
    TRY(models::validate(request));
    auto field_definitions = dedupe_field_definitions(request.field_definitions);
    auto fields = TRY(checked_field_definitions(field_definitions));
    auto created = TRY(create_in_transaction(pool, user.value, request, field_definitions, fields, group_id));
    log::info(kLogTarget, "Created native table {} for entity type {} ({})", created.table_name.value_or(""),
              created.name, created.entity_type_id.to_string());
    return created;
}

Result<EntityType> create_entity_type(db::Tx& tx, UserId user, const models::CreateEntityTypeRequest& request,
                                      std::optional<Uuid> group_id) {
    TRY(models::validate(request));
    auto field_definitions = dedupe_field_definitions(request.field_definitions);
    auto fields = TRY(checked_field_definitions(field_definitions));
    return create_on(tx, user.value, request, field_definitions, fields, group_id);
}

Result<void> record_type_change(db::Connection& connection, EntityTypeId entity_type, UserId user,
                                std::string_view change_type, const nlohmann::json& change_data) {
    TRY(connection.execute(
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

    auto tx = TRY(pool.transaction());
    auto stored = TRY(store_grown_options(tx, user, entity_type, candidates));
    // After the commit: each drop stands alone, and one that fails is let go.
    if (stored && stored->table_name) drop_option_checks(tx.connection(), *stored->table_name, stored->grown_columns);
    return {};
}

Result<EntityType> lock_entity_type_for_update(db::Tx& tx, UserId user, EntityTypeId entity_type) {
    auto row =
        TRY(tx.connection().query_opt(select_entity_types("entity_type_id = $1 AND user_id = $2 FOR UPDATE"),
                                      entity_type.value, user.value));
    if (!row) return std::unexpected(not_found());
    return entity_type_from_row(*row);
}

Result<EntityType> lock_entity_type_for_share(db::Tx& tx, UserId user, EntityTypeId entity_type) {
    auto row =
        TRY(tx.connection().query_opt(select_entity_types("entity_type_id = $1 AND user_id = $2 FOR SHARE"),
                                      entity_type.value, user.value));
    if (!row) return std::unexpected(not_found());
    return entity_type_from_row(*row);
}

}  // namespace orvel_backend::services::entity_type_service
