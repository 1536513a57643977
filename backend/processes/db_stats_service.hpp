#pragma once

// How much of the database a user's workspace takes: entity types with their
// rows and bytes, agent conversations and recorded agent workflows. A number
// that could not be counted is unknown (null), never a made-up 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"

namespace orvel_backend::models {

struct TableStats {
    std::string table_name;  // the entity type's name as the user gave it
    std::optional<std::int64_t> row_count;
    std::optional<std::int64_t> data_size_bytes;
};
MORVEX_RECORD(TableStats);

// A total is unknown when any of its parts is.
struct DatabaseStats {
    std::int64_t entity_type_count = 0;
    std::optional<std::int64_t> total_rows;
    std::optional<std::int64_t> total_data_size_bytes;
    std::optional<std::int64_t> agent_conversations;
    std::optional<std::int64_t> agent_workflows;
    std::vector<TableStats> tables;  // largest first; unknown sizes last
};
MORVEX_RECORD(DatabaseStats);

}  // namespace orvel_backend::models

namespace orvel_backend::services::db_stats_service {

// "et_" and 8 ASCII hexadecimal digits, 11 bytes in all: the only names of
// entity tables that are ever put into the text of a statement.
bool is_entity_table_name(std::string_view name);

// The entity types must be readable; any other count that fails is logged
// and reported unknown.
Result<models::DatabaseStats> get_database_stats(const db::Pool& pool, const Uuid& user_id);

}  // namespace orvel_backend::services::db_stats_service
