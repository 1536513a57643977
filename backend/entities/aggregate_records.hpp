#pragma once

// Named aggregates, their computed values and the per-user view settings of
// a type's table, on the wire and as stored.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::models {

// One row of entity_type_aggregates: a saved, named row filter of one type.
// Written without "filter_expr" when there is no filter.
struct EntityTypeAggregate {
    Uuid aggregate_id;
    Uuid user_id;
    Uuid entity_type_id;
    std::string name;
    std::optional<nlohmann::json> filter_expr;
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(EntityTypeAggregate);

// POST /entity-types/{id}/aggregates; a missing or null filter means none.
struct CreateAggregateRequest {
    std::string name;
    std::optional<nlohmann::json> filter_expr;
};
MORVEX_RECORD(CreateAggregateRequest);

// PATCH /aggregates/{aggregate_id}: a missing or null name keeps the stored
// one; filter_expr absent keeps, null clears, any other value replaces.
struct UpdateAggregateRequest {
    std::optional<std::string> name;
    std::optional<std::optional<nlohmann::json>> filter_expr;
};
MORVEX_RECORD(UpdateAggregateRequest);

// One computed aggregate: the summary over all rows (no id, no filter), or a
// named one. by_column maps a column to its reducers' values, each a number
// or null.
struct AggregateResult {
    std::optional<Uuid> aggregate_id;
    std::string name;
    nlohmann::json filter;  // null for the summary
    std::int64_t matched_rows = 0;
    nlohmann::json by_column = nlohmann::json::object();
};
MORVEX_RECORD(AggregateResult);

struct AggregateValues {
    Uuid entity_type_id;
    std::int64_t row_count = 0;
    std::vector<AggregateResult> results;  // the summary first, then oldest aggregate first
};
MORVEX_RECORD(AggregateValues);

// One user's settings of one type's table view: the reducers shown under
// each column, e.g. {"portfolio_value": ["sum", "avg"]}.
struct EntityTypeViewSettings {
    Uuid entity_type_id;
    Uuid user_id;
    nlohmann::json column_reducers = nlohmann::json::object();
    UtcTime created_at{};
    UtcTime updated_at{};
};
MORVEX_RECORD(EntityTypeViewSettings);

// PATCH /entity-types/{id}/view-settings.
struct UpsertViewSettingsRequest {
    nlohmann::json column_reducers;
};
MORVEX_RECORD(UpsertViewSettingsRequest);

}  // namespace orvel_backend::models
