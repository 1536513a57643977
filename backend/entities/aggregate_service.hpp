#pragma once

// Named aggregates of a user's entity type (a name and a row filter) and the
// values computed over the type's rows: for every column the user chose
// reducers for (sum, avg, min, max, count, median), once over all the rows
// ("__summary__") and once per named aggregate over the rows its filter
// selects. Values are computed in either storage, a native table through
// columns read by their field's kind, and are never cached.
//
// Every operation is the user's own: a type or aggregate of another user
// reads as not found.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/aggregate_records.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::aggregate_service {

using models::AggregateValues;
using models::EntityTypeAggregate;
using models::UpdateAggregateRequest;

inline constexpr std::string_view kSummaryName = "__summary__";

// Column name to reducer names, in the order the caller gave them.
using ColumnReducers = std::map<std::string, std::vector<std::string>>;

// 1..=64 bytes, ASCII letters, digits and "_", not starting with a digit;
// BadRequest with the rule that failed first.
Result<void> validate_aggregate_name(std::string_view name);

// The view settings' column_reducers value as a map: an object of arrays,
// non-text elements skipped, columns left without reducers dropped.
Result<ColumnReducers> parse_column_reducers(const nlohmann::json& value);

// Keeps the columns that are fields of the type (exact names; others are
// dropped unexamined) with their known reducers, each once, in the order
// given. An unknown reducer of a field is refused with BadRequest.
Result<ColumnReducers> validate_column_reducers(const ColumnReducers& requested,
                                                const models::entity_type::FieldDefinitions& fields);

// The user's aggregates of the type, oldest first; NotFound for a type that
// is not the user's.
Result<std::vector<EntityTypeAggregate>> list_aggregates(const db::Pool& pool, UserId user,
                                                         EntityTypeId entity_type);

// NotFound for a type that is not the user's; BadRequest "aggregate name
// '…' already exists" when the user has one of that name on the type. The
// filter is stored as sent, unchecked but for its depth.
Result<EntityTypeAggregate> create_aggregate(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                             const std::string& name,
                                             const std::optional<nlohmann::json>& filter_expr);

// NotFound when the user has no such aggregate; the name is checked even
// when kept, and a name another of the user's aggregates of the type holds
// is refused as on creation.
Result<EntityTypeAggregate> update_aggregate(const db::Pool& pool, UserId user, const Uuid& aggregate_id,
                                             const UpdateAggregateRequest& request);

Result<void> delete_aggregate(const db::Pool& pool, UserId user, const Uuid& aggregate_id);

// The type's row count, the summary and every named aggregate, computed in
// one statement (one pass over the rows). A filter that does not compile
// fails the whole call with its BadRequest.
Result<AggregateValues> aggregate_values(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                         const ColumnReducers& requested);

}  // namespace orvel_backend::services::aggregate_service
