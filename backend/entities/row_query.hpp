#pragma once

// Row queries: the stored and exchanged form that selects rows of one entity
// type (predicates that all hold, sort keys, a limit), its front-matter twin
// for Markdown files, and the running of a row query over either storage.
//
// The form is a stored format (workflow run inputs, schedule overrides):
// its key and value names are part of the stored data. Readers follow the
// record rules of core/record.hpp; enumerations are read from their exact
// lower-case names (or {"name": null}).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "entities/entity_row.hpp"
#include "entities/row_storage.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::models {

// Declaration order is stored data: consumers keep tables indexed by it.
enum class Op { Eq, Neq, Gt, Lt, Gte, Lte, IsNull, IsNotNull, Contains };
MORVEX_ENUM(Op);

enum class SortDir { Asc, Desc };
MORVEX_ENUM(SortDir);

struct SortKey {
    std::string field;
    SortDir direction = SortDir::Asc;
};
MORVEX_RECORD(SortKey);

struct Predicate {
    std::string field;
    Op op = Op::Eq;
    nlohmann::json value;  // null when absent
};
MORVEX_RECORD(Predicate);

struct EntityQuery {
    std::vector<Predicate> predicates;
    std::vector<SortKey> sort;
    std::uint64_t limit = 0;
};
MORVEX_RECORD(EntityQuery);

enum class FrontmatterCombinator { And, Or };
MORVEX_ENUM(FrontmatterCombinator);

struct FrontmatterPredicate {
    std::string field;
    Op op = Op::Eq;
    nlohmann::json value;
};
MORVEX_RECORD(FrontmatterPredicate);

struct FrontmatterQuery {
    std::vector<FrontmatterPredicate> predicates;
    FrontmatterCombinator combinator = FrontmatterCombinator::And;
};
MORVEX_RECORD(FrontmatterQuery);

}  // namespace orvel_backend::models

namespace orvel_backend::services::row_query {

// A query may ask for at most this many rows.
inline constexpr std::uint64_t kMaxQueryLimit = 500;

// Checks a query against its type's fields, in this order, refusing the
// first fault with BadRequest: no sort key, a limit of 0 or above
// kMaxQueryLimit, a predicate on an unknown field (the type's fields and the
// built-in row_id, created_at, updated_at), an operator the field does not
// take (row_id: eq, neq, is_null, is_not_null; the timestamps: all but
// contains), a comparison without a value, a sort key on an unknown field.
Result<void> check_row_query(const models::EntityQuery& query, std::string_view type_name,
                             const row_storage::TypeStorage& storage);

// The one statement a row query runs, with its parameters: exposed so that
// a benchmark can send the very same text straight to the server.
struct QueryStatement {
    std::string sql;
    std::vector<db::Param> params;
};
Result<QueryStatement> query_statement(db::Connection& connection, const row_storage::TypeStorage& storage,
                                       std::string_view type_name, const Uuid& user_id,
                                       const models::EntityQuery& query, std::uint64_t offset = 0);

// The user's rows of the type that satisfy every predicate, in the query's
// order (ties broken by row id), `offset` rows skipped and at most `limit`
// taken; the same rows whichever storage holds them. The query is checked
// first (check_row_query); a value the database cannot compare with the
// field (a date text that is no date) is refused with BadRequest.
Result<std::vector<models::EntityRow>> query_rows(const db::Pool& pool, UserId user, EntityTypeId entity_type,
                                                  const models::EntityQuery& query, std::uint64_t offset = 0);

// The same on a type the caller has loaded, on the handle it holds.
Result<std::vector<models::EntityRow>> query_rows(row_storage::DbHandle handle,
                                                  const row_storage::TypeStorage& storage,
                                                  std::string_view type_name, const Uuid& user_id,
                                                  const models::EntityQuery& query, std::uint64_t offset = 0);

}  // namespace orvel_backend::services::row_query
