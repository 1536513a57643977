#include "db/connection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "support/test_cluster.hpp"

namespace {

using orvel_backend::error::ErrorKind;
using orvel_backend::Uuid;
using namespace orvel_backend::db;

class ConnectionTest : public testing::Test {
protected:
    static void SetUpTestSuite() { url_ = new std::string(support::fresh_database_url("connection")); }

    void SetUp() override {
        auto connected = Connection::connect(*url_);
        ASSERT_TRUE(connected) << connected.error().fmt();
        connection_.emplace(std::move(*connected));
    }

    Connection& db() { return *connection_; }

    static inline std::string* url_ = nullptr;
    std::optional<Connection> connection_;
};

TEST_F(ConnectionTest, TextValuesRoundTrip) {
    for (std::string value : {std::string(""), std::string("plain"), std::string("it's \"quoted\" \\ $1"),
                              std::string("Grüße, 東京 🚀"), std::string(10000, 'x')}) {
        auto row = db().query_one("SELECT $1::text AS value", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->text("value"), value);
        EXPECT_EQ(row->opt_text("value").value(), std::optional<std::string>(value));
    }
}

TEST_F(ConnectionTest, NumbersAndBooleansRoundTrip) {
    for (long long value : {0LL, -1LL, 9223372036854775807LL, -9223372036854775807LL - 1}) {
        auto row = db().query_one("SELECT $1::bigint AS value", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->int64("value"), value);
    }
    for (int value : {0, 2147483647, -2147483647 - 1}) {
        auto row = db().query_one("SELECT $1::int AS value", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->int32("value"), value);
    }
    for (bool value : {true, false}) {
        auto row = db().query_one("SELECT $1::boolean AS value", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->boolean("value"), value);
    }
    for (double value : {0.1, -1e300, 5e-324, double(INFINITY), -double(INFINITY)}) {
        auto row = db().query_one("SELECT $1::float8 AS value", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->float64("value"), value);
    }
    auto nan = db().query_one("SELECT $1::float8 AS value", NAN);
    ASSERT_TRUE(nan) << nan.error().fmt();
    EXPECT_TRUE(std::isnan(*nan->float64("value")));
}

TEST_F(ConnectionTest, NullRoundTrips) {
    auto row = db().query_one("SELECT $1::text AS a, $2::bigint AS b", std::optional<std::string>(),
                              std::optional<long long>());
    ASSERT_TRUE(row) << row.error().fmt();
    EXPECT_TRUE(row->is_null(0));
    EXPECT_TRUE(row->is_null(1));
    EXPECT_EQ(row->opt_text("a").value(), std::nullopt);
    EXPECT_EQ(db().query_one("SELECT $1::text IS NULL AS value", nullptr)->boolean("value"), true);
}

TEST_F(ConnectionTest, BytesRoundTripExactly) {
    Bytes all_values;
    for (int value = 0; value < 256; ++value) all_values.push_back(static_cast<std::uint8_t>(value));
    for (const Bytes& value : {Bytes{}, Bytes{0, 0, 0}, Bytes{'\\', 'x', '\'', 0xff}, all_values}) {
        // Also with the parameter's type left open: binary values are bound as BYTEA.
        auto row = db().query_one("SELECT $1 AS open, $1::bytea AS typed, length($1) AS size", value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->bytea("open"), value);
        EXPECT_EQ(row->bytea("typed"), value);
        EXPECT_EQ(row->int32("size"), static_cast<int>(value.size()));
    }
}

TEST_F(ConnectionTest, JsonRoundTrips) {
    auto value = nlohmann::json::parse(R"({"b": [1, 1.5, true, null, "x\"y"], "a": {"nested": "Grüße"}})");
    for (std::string_view sql : {"SELECT $1::jsonb AS value", "SELECT $1::json AS value"}) {
        auto row = db().query_one(sql, value);
        ASSERT_TRUE(row) << row.error().fmt();
        EXPECT_EQ(row->json("value"), value) << sql;
    }
}

TEST_F(ConnectionTest, ServerErrorsCarryTheServersTextAndSqlstate) {
    ASSERT_TRUE(db().execute_script("CREATE TABLE uniques (name TEXT UNIQUE)"));
    ASSERT_TRUE(db().execute("INSERT INTO uniques VALUES ($1)", "once"));

    struct Case {
        std::string_view sql;
        std::string_view sqlstate;
        std::string_view message;
    };
    for (auto [sql, sqlstate, message] : std::initializer_list<Case>{
             {"INSERT INTO uniques VALUES ('once')", "23505",
              "duplicate key value violates unique constraint"},
             {"SELEC 1", "42601", "syntax error at or near \"SELEC\""},
             {"SELECT * FROM absent_table", "42P01", "relation \"absent_table\" does not exist"},
             {"SELECT 1/0", "22012", "division by zero"}}) {
        auto result = db().execute(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().kind(), ErrorKind::Database);
        ASSERT_NE(result.error().db_error(), nullptr);
        EXPECT_EQ(result.error().db_error()->sqlstate, sqlstate) << sql;
        EXPECT_EQ(result.error().message().find(message), 0u) << result.error().message();
    }
}

TEST_F(ConnectionTest, ScriptRunsEveryStatementOrNone) {
    ASSERT_TRUE(db().execute_script("CREATE TABLE script_a (id INT); INSERT INTO script_a VALUES (1), (2);"));
    EXPECT_EQ(db().query_one("SELECT count(*) FROM script_a")->int64(0), 2);

    // Without an explicit transaction the statements of one script commit together.
    auto failed = db().execute_script("CREATE TABLE script_b (id INT); SELECT 1/0;");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().db_error()->sqlstate, "22012");
    EXPECT_FALSE(*db().query_one("SELECT to_regclass('script_b') IS NOT NULL AS found")->boolean("found"));
}

TEST_F(ConnectionTest, AffectedCountsChangedRows) {
    ASSERT_TRUE(db().execute_script(
        "CREATE TABLE counted (id INT); INSERT INTO counted SELECT generate_series(1, 5)"));
    EXPECT_EQ(db().execute("UPDATE counted SET id = id + 1 WHERE id > $1", 2)->affected(), 3);
    EXPECT_EQ(db().execute("DELETE FROM counted WHERE id > $1", 100)->affected(), 0);
    auto rows = db().execute("SELECT id FROM counted ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 5);
    EXPECT_EQ(rows->rows().back().int64("id"), 6);
}

TEST_F(ConnectionTest, UnreadableValuesAreErrorsNamingTheColumn) {
    auto row = db().query_one(
        "SELECT NULL::text AS empty, 'abc' AS word, '12x' AS almost, 3000000000::bigint AS big, 'yes' AS "
        "answer");
    ASSERT_TRUE(row) << row.error().fmt();

    auto failure = [](const auto& result) -> std::string {
        return result ? std::string("<no error>") : result.error().message();
    };
    EXPECT_EQ(failure(row->text("empty")), "column \"empty\" is NULL where a value is required");
    EXPECT_EQ(failure(row->int64("word")), "column \"word\" holds \"abc\", not a 64-bit integer");
    EXPECT_EQ(failure(row->int64("almost")), "column \"almost\" holds \"12x\", not a 64-bit integer");
    EXPECT_EQ(failure(row->int32("big")), "column \"big\" holds \"3000000000\", not a 32-bit integer");
    EXPECT_EQ(failure(row->boolean("answer")), "column \"answer\" holds \"yes\", not a boolean");
    EXPECT_EQ(failure(row->float64("word")), "column \"word\" holds \"abc\", not a number");
    EXPECT_EQ(failure(row->text("missing")), "no column named \"missing\" in the row");
    EXPECT_EQ(failure(row->opt_text("missing")), "no column named \"missing\" in the row");
    EXPECT_EQ(failure(row->text(9)), "no column 9 in the row");
    EXPECT_FALSE(row->json("word"));
    EXPECT_EQ(failure(row->uuid("word")), "column \"word\" holds \"abc\", not a UUID");
    EXPECT_EQ(failure(row->uuid("empty")), "column \"empty\" is NULL where a value is required");
    EXPECT_EQ(failure(row->opt_uuid("word")), "column \"word\" holds \"abc\", not a UUID");
    EXPECT_EQ(failure(row->opt_uuid("missing")), "no column named \"missing\" in the row");
    EXPECT_FALSE(row->opt_json("word"));
    EXPECT_EQ(row->text("empty").error().kind(), ErrorKind::Database);
}

TEST_F(ConnectionTest, OptionalReadsGiveNoneForNull) {
    auto row = db().query_one(
        "SELECT NULL::uuid AS no_id, '6F1C1A52-95A4-4B0E-9F3E-2C1D3E4F5A6B'::uuid AS id, NULL::jsonb AS no_doc, "
        "'{\"a\":1}'::jsonb AS doc");
    ASSERT_TRUE(row) << row.error().fmt();
    EXPECT_EQ(row->opt_uuid("no_id").value(), std::nullopt);
    EXPECT_EQ(row->opt_uuid("id").value(), Uuid::parse("6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b"));
    EXPECT_EQ(row->uuid("id").value().to_string(), "6f1c1a52-95a4-4b0e-9f3e-2c1d3e4f5a6b");
    EXPECT_EQ(row->opt_json("no_doc").value(), std::nullopt);
    EXPECT_EQ(row->opt_json("doc").value()->dump(), R"({"a":1})");
}

TEST_F(ConnectionTest, QueryOneWithoutRowsIsADatabaseError) {
    auto none = db().query_one("SELECT 1 WHERE false");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::Database);
    EXPECT_EQ(none.error().message(), "no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(db().query_opt("SELECT 1 WHERE false").value(), std::nullopt);
}

TEST_F(ConnectionTest, HealthFollowsTheTransactionState) {
    EXPECT_TRUE(db().is_healthy());
    EXPECT_EQ(db().transaction_status(), TransactionStatus::Idle);
    ASSERT_TRUE(db().execute_script("BEGIN"));
    EXPECT_TRUE(db().is_healthy());
    EXPECT_EQ(db().transaction_status(), TransactionStatus::InTransaction);
    EXPECT_FALSE(db().execute("SELECT 1/0"));
    EXPECT_FALSE(db().is_healthy());
    EXPECT_EQ(db().transaction_status(), TransactionStatus::Failed);
    ASSERT_TRUE(db().execute_script("ROLLBACK"));
    EXPECT_TRUE(db().is_healthy());
    EXPECT_TRUE(db().ping());
}

TEST_F(ConnectionTest, ConnectFailuresCarryTheReason) {
    auto missing_database = Connection::connect(support::admin_url() + "_no_such_database");
    ASSERT_FALSE(missing_database);
    EXPECT_EQ(missing_database.error().kind(), ErrorKind::Database);
    EXPECT_NE(missing_database.error().message().find("does not exist"), std::string::npos)
        << missing_database.error().message();

    auto refused = Connection::connect("postgresql://postgres@127.0.0.1:1/postgres");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Database);
    EXPECT_NE(refused.error().message().find("127.0.0.1"), std::string::npos) << refused.error().message();
    EXPECT_NE(refused.error().message().back(), '\n');
}

TEST(QuoteIdent, DoublesInnerQuotes) {
    struct Case {
        std::string_view identifier;
        std::string_view quoted;
    };
    for (auto [identifier, quoted] :
         std::initializer_list<Case>{{"name", "\"name\""},
                                     {"Mixed Case", "\"Mixed Case\""},
                                     {"a\"b", "\"a\"\"b\""},
                                     {"\"", "\"\"\"\""},
                                     {"", "\"\""},
                                     {"x; DROP TABLE t", "\"x; DROP TABLE t\""}}) {
        EXPECT_EQ(quote_ident(identifier), quoted);
    }
}

TEST_F(ConnectionTest, QuotedIdentifiersNameExactlyThatObject) {
    std::string table = quote_ident("odd \"table\"; name");
    std::string column = quote_ident("Column\"1");
    ASSERT_TRUE(db().execute_script("CREATE TABLE " + table + " (" + column + " TEXT)"));
    ASSERT_TRUE(db().execute("INSERT INTO " + table + " VALUES ($1)", "kept"));
    auto row = db().query_one("SELECT " + column + " FROM " + table);
    ASSERT_TRUE(row) << row.error().fmt();
    EXPECT_EQ(row->text("Column\"1"), "kept");
}

TEST_F(ConnectionTest, SqlHoldingANulIsRefused) {
    std::string table = quote_ident(std::string("a\0b", 3));
    auto created = db().execute_script("CREATE TABLE " + table + " (id INT)");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "SQL text contains a NUL character");
    EXPECT_FALSE(db().execute("SELECT * FROM " + table));
    EXPECT_FALSE(*db().query_one("SELECT to_regclass('a') IS NOT NULL AS found")->boolean("found"));
}

TEST_F(ConnectionTest, ATextParameterHoldingANulIsRefusedNotCut) {
    ASSERT_TRUE(db().execute_script("CREATE TABLE notes (body TEXT)"));
    auto inserted = db().execute("INSERT INTO notes VALUES ($1), ($2)", "whole", std::string("cut\0off", 7));
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(inserted.error().message(),
              "Parameter $2 holds a NUL character, which PostgreSQL text cannot store");
    EXPECT_EQ(db().query_one("SELECT count(*)::int AS rows FROM notes")->int32("rows"), 0);
    // A binary parameter holds any byte.
    EXPECT_TRUE(db().query_one("SELECT $1::bytea AS value", Bytes{'a', 0, 'b'}));
}

}  // namespace
