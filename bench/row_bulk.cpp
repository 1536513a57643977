// Bulk creation of 100,000 rows into a type with its own table, and one
// page of 100 of them (the user's rows, newest first), each beside
// PostgreSQL doing the same work directly: COPY of the same rows into an
// identical table, and the same page selected directly from the table.
// Prints the times and their ratios (goals: bulk within 3x of COPY, page
// within 1.5x of the direct SELECT); asserts nothing.

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_storage.hpp"
#include "support/test_cluster.hpp"

namespace {

using namespace orvel_backend;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace rows = services::entity_row_service;

constexpr int kRows = 100'000;
constexpr int kPageSize = 100;
constexpr int kPageRepeats = 21;
const char* const kStatuses[] = {"open", "waiting", "done"};

const Json kFields = Json::parse(R"([
    {"name": "title", "field_type": "text", "required": true},
    {"name": "amount", "field_type": "integer", "required": false},
    {"name": "score", "field_type": "number", "required": false},
    {"name": "status", "field_type": "select", "required": false, "options": ["open", "waiting", "done"]},
    {"name": "due", "field_type": "date", "required": false},
    {"name": "number", "field_type": "auto_increment", "required": false}
])");

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fail(const std::string& what) {
    std::fprintf(stderr, "row_bulk: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) fail(std::string(what) + ": " + result.error().fmt());
    return std::move(*result);
}

std::string due_date(int index) {
    return fmt::format("2026-{:02}-{:02}", index % 12 + 1, index % 28 + 1);
}

Json row_data(int index) {
    return {{"title", fmt::format("Row {} of the benchmark", index)},
            {"amount", index % 1000},
            {"score", index * 0.5},
            {"status", kStatuses[index % 3]},
            {"due", due_date(index)}};
}

// The same rows as COPY text: user, source, metadata, then the field columns.
std::string copy_text(const std::string& user) {
    std::string text;
    text.reserve(static_cast<std::size_t>(kRows) * 96);
    for (int index = 0; index < kRows; ++index)
        text += fmt::format("{}\tseed\t{{}}\tRow {} of the benchmark\t{}\t{}\t{}\t{}\t{}\n", user, index,
                            index % 1000, index * 0.5, kStatuses[index % 3], due_date(index), index + 1);
    return text;
}

double run_copy(const std::string& url, const std::string& table, const std::string& text) {
    PGconn* connection = PQconnectdb(url.c_str());
    if (PQstatus(connection) != CONNECTION_OK) fail(PQerrorMessage(connection));
    auto start = Clock::now();
    auto sql = fmt::format(
        "COPY {} (user_id, source, field_metadata, title, amount, score, status, due, number) FROM STDIN",
        table);
    PGresult* began = PQexec(connection, sql.c_str());
    if (PQresultStatus(began) != PGRES_COPY_IN) fail(PQerrorMessage(connection));
    PQclear(began);
    if (PQputCopyData(connection, text.data(), static_cast<int>(text.size())) != 1 ||
        PQputCopyEnd(connection, nullptr) != 1)
        fail(PQerrorMessage(connection));
    PGresult* ended = PQgetResult(connection);
    if (PQresultStatus(ended) != PGRES_COMMAND_OK) fail(PQerrorMessage(connection));
    PQclear(ended);
    double elapsed = seconds_since(start);
    PQfinish(connection);
    return elapsed;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main() {
    auto url = support::fresh_database_url("bench_rows");
    auto pool = must(db::Pool::connect(url), "connect");
    auto migrations = must(db::parse_migrations(db::embedded_migration_files()), "parse migrations");
    if (auto applied = db::run_migrations(pool, migrations); !applied) fail(applied.error().fmt());

    auto connection = must(pool.acquire(), "acquire");
    auto user_text = must(must(connection->query_one("INSERT INTO users (user_id) VALUES (gen_random_uuid()) "
                                                     "RETURNING user_id::text AS user_id"),
                               "user")
                              .text("user_id"),
                          "user id");
    services::entity_type_service::UserId user(*Uuid::parse(user_text));
    auto make_type = [&](const char* name) {
        return must(
            services::entity_type_service::create_entity_type(
                pool, user, models::CreateEntityTypeRequest{name, std::nullopt, kFields}, std::nullopt),
            "create type");
    };
    auto bulk_type = make_type("Bulk");
    auto copy_type = make_type("Copy");

    std::vector<Json> data;
    data.reserve(kRows);
    for (int index = 0; index < kRows; ++index) data.push_back(row_data(index));

    auto start = Clock::now();
    auto stored =
        must(rows::create_rows_bulk(pool, user, rows::EntityTypeId(bulk_type.entity_type_id), data, "seed"),
             "bulk create");
    double bulk_seconds = seconds_since(start);
    if (stored != static_cast<std::uint64_t>(kRows)) fail("bulk stored a different count");

    double copy_seconds = run_copy(url, *copy_type.table_name, copy_text(user_text));
    if (auto analyzed = connection->execute_script("ANALYZE " + *bulk_type.table_name + "; ANALYZE " +
                                                   *copy_type.table_name);
        !analyzed)
        fail(analyzed.error().fmt());

    // One page both ways: the user's rows, newest first, the first 100;
    // read through the row service, and as one plain SELECT of the same rows
    // straight from the table, which is what the goal compares with.
    const auto& table = *bulk_type.table_name;
    services::query_builder::Page page{.limit = kPageSize, .offset = 0};
    auto bare_sql = fmt::format(
        "SELECT * FROM {0} WHERE user_id = $1 ORDER BY {0}.created_at DESC, {0}.row_id LIMIT $2 OFFSET $3",
        table);
    std::vector<double> service_times, bare_times;
    auto time_direct = [&](const std::string& sql, std::vector<double>& times) {
        auto started = Clock::now();
        auto direct = must(connection->execute(sql, user.value, kPageSize, 0), "direct page");
        times.push_back(seconds_since(started));
        if (direct.size() != kPageSize) fail("direct page has a different size");
    };
    for (int repeat = 0; repeat < kPageRepeats; ++repeat) {
        start = Clock::now();
        auto listed =
            must(rows::list_rows(pool, user, rows::EntityTypeId(bulk_type.entity_type_id), page), "page");
        service_times.push_back(seconds_since(start));
        if (listed.size() != static_cast<std::size_t>(kPageSize)) fail("page has a different size");
        time_direct(bare_sql, bare_times);
    }
    double service_page = median(service_times);
    double bare_page = median(bare_times);

    std::printf("bulk create of %d rows: %.3f s; COPY of the same rows: %.3f s; ratio %.2f (goal <= 3)\n",
                kRows, bulk_seconds, copy_seconds, bulk_seconds / copy_seconds);
    std::printf(
        "first page of %d of the user's rows, newest first: %.3f ms through the row service; %.3f ms for "
        "the same SELECT sent directly; ratio %.2f (goal <= 1.5)\n",
        kPageSize, service_page * 1e3, bare_page * 1e3, service_page / bare_page);
    return 0;
}
