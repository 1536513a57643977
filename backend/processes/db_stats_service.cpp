#include "processes/db_stats_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(TableStats, required("table_name", &R::table_name), optional("row_count", &R::row_count),
                     optional("data_size_bytes", &R::data_size_bytes))

MORVEX_RECORD_FIELDS(DatabaseStats, required("entity_type_count", &R::entity_type_count),
                     optional("total_rows", &R::total_rows),
                     optional("total_data_size_bytes", &R::total_data_size_bytes),
                     optional("agent_conversations", &R::agent_conversations),
                     optional("agent_workflows", &R::agent_workflows), required("tables", &R::tables))

}  // namespace orvel_backend::models

namespace orvel_backend::services::db_stats_service {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::services::db_stats_service";

using Count = std::optional<std::int64_t>;

// One number, or unknown when its statement fails (a table gone, a column
// missing): the failure is logged, the rest of the statistics go on.
template <class... Args>
Count count(db::Connection& conn, std::string_view what, std::string_view statement, const Args&... args) {
    auto row = conn.query_one(statement, args...);
    auto value = row ? row->int64(0) : Result<std::int64_t>(std::unexpected(row.error()));
    if (value) return *value;
    log::warn(kLogTarget, "Could not count {}: {}", what, value.error().fmt());
    return std::nullopt;
}

models::TableStats table_stats(db::Connection& conn, const Uuid& user_id, const Uuid& type_id,
                               std::string name, const std::optional<std::string>& table) {
    models::TableStats stats;
    stats.table_name = std::move(name);
    if (!table) {
        stats.row_count = count(conn, "shared rows",
                                "SELECT COUNT(*)::bigint FROM custom_entity_rows "
                                "WHERE entity_type_id = $1 AND user_id = $2",
                                type_id, user_id);
        stats.data_size_bytes =
            count(conn, "shared row bytes",
                  "SELECT COALESCE(SUM(pg_column_size(data) + pg_column_size(row_id)), 0)::bigint "
                  "FROM custom_entity_rows WHERE entity_type_id = $1 AND user_id = $2",
                  type_id, user_id);
    } else if (is_entity_table_name(*table)) {
        // The name passed the check: nothing but "et_" and hexadecimal digits reaches the statement.
        stats.row_count = count(
            conn, *table, fmt::format("SELECT COUNT(*)::bigint FROM {} WHERE user_id = $1", *table), user_id);
        stats.data_size_bytes =
            count(conn, *table, "SELECT COALESCE(pg_total_relation_size($1::regclass), 0)::bigint", *table);
    } else {
        log::warn(kLogTarget, "Skipping row count for unexpected table_name: {}", *table);
        stats.row_count = 0;
        stats.data_size_bytes = 0;
    }
    return stats;
}

Count sum(const std::vector<models::TableStats>& tables, Count models::TableStats::*member) {
    std::int64_t total = 0;
    for (const auto& table : tables) {
        if (!(table.*member)) return std::nullopt;
        total += *(table.*member);
    }
    return total;
}

}  // namespace

bool is_entity_table_name(std::string_view name) {
    if (name.size() != 11 || !name.starts_with("et_")) return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Result<models::DatabaseStats> get_database_stats(const db::Pool& pool, const Uuid& user_id) {
    auto conn = TRY(pool.acquire());
    models::DatabaseStats stats;
    stats.entity_type_count = TRY(
        TRY(conn->query_one("SELECT COUNT(*)::bigint FROM custom_entity_types WHERE user_id = $1", user_id))
            .int64(0));
    auto types = TRY(conn->execute(
        "SELECT entity_type_id, name, table_name FROM custom_entity_types WHERE user_id = $1", user_id));
    for (const auto& row : types.rows())
        stats.tables.push_back(table_stats(*conn, user_id, TRY(row.uuid("entity_type_id")),
                                           TRY(row.text("name")), TRY(row.opt_text("table_name"))));
    std::stable_sort(stats.tables.begin(), stats.tables.end(), [](const auto& a, const auto& b) {
        return a.data_size_bytes.value_or(-1) > b.data_size_bytes.value_or(-1);
    });
    stats.total_rows = sum(stats.tables, &models::TableStats::row_count);
    stats.total_data_size_bytes = sum(stats.tables, &models::TableStats::data_size_bytes);
    stats.agent_conversations =
        count(*conn, "agent conversations", "SELECT COUNT(*)::bigint FROM agent_sessions WHERE user_id = $1",
              user_id);
    stats.agent_workflows = count(*conn, "agent workflows",
                                  "SELECT COUNT(*)::bigint FROM agent_workflows WHERE user_id = $1", user_id);
    return stats;
}

}  // namespace orvel_backend::services::db_stats_service
