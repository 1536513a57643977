// A filtered, sorted page of 100 of the user's 100,000 rows in a type with
// its own table, newest first, and one named aggregate over the same rows,
// each beside the same SQL sent straight to PostgreSQL with libpq, and the
// page beside its physical floor: the bare index scan of its row ids. The
// page's time is broken down (the statement, decoding its rows, the lookup
// of the type and its columns), and the page is timed once more without the
// sort index, to show what the index saves. Prints the medians and their
// ratios (goals: within 1.5x of the direct SQL, the newest page in a few
// milliseconds); asserts nothing.

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "entities/aggregate_service.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_query.hpp"
#include "entities/row_storage.hpp"
#include "support/test_cluster.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace rows = services::entity_row_service;
namespace aggregates = services::aggregate_service;
namespace row_query = services::row_query;
namespace row_storage = services::row_storage;

constexpr int kRows = 100'000;
constexpr int kRepeats = 21;
const char* const kStatuses[] = {"open", "waiting", "done"};

const Json kFields = Json::parse(R"([
    {"name": "title", "field_type": "text", "required": true},
    {"name": "amount", "field_type": "integer", "required": false},
    {"name": "score", "field_type": "number", "required": false},
    {"name": "status", "field_type": "select", "required": false, "options": ["open", "waiting", "done"]}
])");

// Rows whose status is "open" (a third of them), newest first.
constexpr std::string_view kQuery = R"({
    "predicates": [{"field": "status", "op": "eq", "value": "open"}],
    "sort": [{"field": "created_at", "direction": "desc"}],
    "limit": 100})";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_row_query: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) fail(std::string(what) + ": " + result.error().fmt());
    return std::move(*result);
}

double median_of(const std::function<void()>& work) {
    std::vector<double> times;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        auto start = Clock::now();
        work();
        times.push_back(seconds_since(start));
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// One statement through libpq alone, its text parameters bound as given;
// returns the number of rows.
int run_direct(PGconn* connection, const std::string& sql, const std::vector<db::Param>& params) {
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param.value ? param.value->c_str() : nullptr);
    PGresult* result = PQexecParams(connection, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) fail(PQerrorMessage(connection));
    int count = PQntuples(result);
    PQclear(result);
    return count;
}

}  // namespace

int main() {
    auto url = support::fresh_database_url("bench_row_query");
    auto pool = must(db::Pool::connect(url), "connect");
    auto migrations = must(db::parse_migrations(db::embedded_migration_files()), "parse migrations");
    if (auto applied = db::run_migrations(pool, migrations); !applied) fail(applied.error().fmt());

    auto connection = must(pool.acquire(), "acquire");
    auto user_text = must(must(connection->query_one("INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                                     "RETURNING user_id::text AS user_id"),
                               "user")
                              .text("user_id"),
                          "user id");
    UserId user(*Uuid::parse(user_text));
    auto type =
        must(services::entity_type_service::create_entity_type(
                 pool, user, models::CreateEntityTypeRequest{"Deals", std::nullopt, kFields}, std::nullopt),
             "create type");
    EntityTypeId type_id(type.entity_type_id);
    const auto& table = *type.table_name;

    std::vector<Json> data;
    data.reserve(kRows);
    for (int index = 0; index < kRows; ++index)
        data.push_back({{"title", fmt::format("Deal {}", index)},
                        {"amount", index % 1000},
                        {"score", index * 0.25},
                        {"status", kStatuses[index % 3]}});
    // Created in batches, so that creation times spread like a real table's.
    for (int start = 0; start < kRows; start += 10'000) {
        std::vector<Json> batch(data.begin() + start, data.begin() + start + 10'000);
        must(rows::create_rows_bulk(pool, user, type_id, batch, "seed"), "bulk create");
    }
    if (auto analyzed = connection->execute_script("ANALYZE " + table); !analyzed)
        fail(analyzed.error().fmt());

    must(aggregates::create_aggregate(
             pool, user, type_id, "large",
             Json{{"type", "condition"}, {"field", "amount"}, {"operator", "greater_than"}, {"value", 500}}),
         "create aggregate");
    aggregates::ColumnReducers reducers = {{"amount", {"sum", "avg"}}};

    auto query = record::read<models::EntityQuery>(kQuery);
    if (!query) fail(query.error().message());
    auto storage =
        must(row_storage::storage_for(
                 type, models::entity_type::parse_field_definitions_or_empty(type.field_definitions)),
             "storage");
    auto statement =
        must(row_query::query_statement(*connection, storage, type.name, user.value, *query), "statement");

    PGconn* direct = PQconnectdb(url.c_str());
    if (PQstatus(direct) != CONNECTION_OK) fail(PQerrorMessage(direct));

    double service_page = median_of([&] {
        auto page = must(row_query::query_rows(pool, user, type_id, *query), "query rows");
        if (page.size() != 100) fail("the page has a different size");
    });
    double direct_page = median_of([&] {
        if (run_direct(direct, statement.sql, statement.params) != 100)
            fail("the direct page has a different size");
    });
    double wrapper_page = median_of([&] {
        auto result =
            must(connection->execute_params(statement.sql, statement.params), "page through the wrapper");
        if (result.size() != 100) fail("the wrapped page has a different size");
    });
    auto fetched = must(connection->execute_params(statement.sql, statement.params), "page to decode");
    double decode = median_of([&] {
        for (const auto& row : fetched.rows())
            must(services::query_builder::native_row_to_entity_row(row, type.entity_type_id, storage.fields),
                 "decode");
    });
    double statement_build = median_of([&] {
        must(row_query::query_statement(*connection, storage, type.name, user.value, *query), "statement");
    });
    double lookup = median_of(
        [&] { must(services::entity_type_service::get_entity_type(pool, user, type_id), "type lookup"); });
    const auto floor_sql = fmt::format(
        "SELECT row_id FROM {} WHERE user_id = $1 AND status = 'open' ORDER BY created_at DESC, row_id LIMIT "
        "100",
        table);
    double floor_page = median_of([&] { run_direct(direct, floor_sql, {db::to_param(user.value)}); });

    double service_values =
        median_of([&] { must(aggregates::aggregate_values(pool, user, type_id, reducers), "values"); });
    const auto aggregate_sql = fmt::format(
        "SELECT COUNT(*)::bigint, (SUM({0}.amount::numeric))::float8, (AVG({0}.amount::numeric))::float8, "
        "COUNT(*) FILTER (WHERE {0}.amount::numeric > 500)::bigint, "
        "(SUM({0}.amount::numeric) FILTER (WHERE {0}.amount::numeric > 500))::float8, "
        "(AVG({0}.amount::numeric) FILTER (WHERE {0}.amount::numeric > 500))::float8 "
        "FROM {0} WHERE {0}.user_id = $1",
        table);
    double direct_values = median_of([&] { run_direct(direct, aggregate_sql, {db::to_param(user.value)}); });

    // The same page without the index on the sort: a sort of every row.
    if (auto dropped = connection->execute_script(fmt::format("DROP INDEX idx_{}_created", table)); !dropped)
        fail(dropped.error().fmt());
    double unindexed_page = median_of([&] { run_direct(direct, statement.sql, statement.params); });
    PQfinish(direct);

    std::printf(
        "page of 100 of %d rows (status = open, newest first): %.3f ms through the row query; %.3f ms for "
        "the "
        "same SQL sent directly; ratio %.2f (goal <= 1.5); floor (index scan of the row ids) %.3f ms\n",
        kRows, service_page * 1e3, direct_page * 1e3, service_page / direct_page, floor_page * 1e3);
    std::printf(
        "of which: the page statement through the connection wrapper %.3f ms; decoding its rows %.3f ms; a "
        "type "
        "lookup %.3f ms; building the statement with its column lookup %.3f ms\n",
        wrapper_page * 1e3, decode * 1e3, lookup * 1e3, statement_build * 1e3);
    std::printf("the same page without the sort index: %.3f ms (%.0fx slower)\n", unindexed_page * 1e3,
                unindexed_page / direct_page);
    std::printf(
        "aggregate values (summary and one named aggregate, sum and avg of one column): %.3f ms through the "
        "service; %.3f ms for the aggregate SQL sent directly; ratio %.2f (goal <= 1.5)\n",
        service_values * 1e3, direct_values * 1e3, service_values / direct_values);
    return 0;
}
