#pragma once

// A thin layer over libpq. Every value goes in as a bound parameter; results
// come back as text (binary for BYTEA parameters) and are converted on read.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "core/uuid.hpp"

struct pg_conn;
struct pg_result;

namespace orvel_backend::db {

using Bytes = std::vector<std::uint8_t>;

// One bound parameter: SQL NULL, text, or binary (for BYTEA).
struct Param {
    std::optional<std::string> value;
    bool is_binary = false;
};

Param to_param(std::nullptr_t);
Param to_param(std::string_view value);
Param to_param(const std::string& value);
Param to_param(const char* value);
Param to_param(bool value);
Param to_param(int value);
Param to_param(long value);
Param to_param(long long value);
Param to_param(double value);
Param to_param(const Bytes& value);
Param to_param(const nlohmann::json& value);
Param to_param(const Uuid& value);
template <class T>
Param to_param(const std::optional<T>& value) {
    return value ? to_param(*value) : to_param(nullptr);
}

class Row {
public:
    Row(std::shared_ptr<pg_result> result, int row) : result_(std::move(result)), row_(row) {}

    int column_count() const;
    std::optional<int> column_index(std::string_view name) const;
    bool is_null(int column) const;
    // Typed reads; a NULL, a missing column or an unreadable value is an error
    // whose message names the column.
    Result<std::string> text(int column) const;
    Result<std::string> text(std::string_view name) const;
    Result<std::optional<std::string>> opt_text(std::string_view name) const;
    Result<std::int64_t> int64(int column) const;
    Result<std::int64_t> int64(std::string_view name) const;
    Result<std::int32_t> int32(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;
    Result<double> float64(std::string_view name) const;
    Result<Bytes> bytea(std::string_view name) const;
    Result<nlohmann::json> json(std::string_view name) const;
    Result<Uuid> uuid(std::string_view name) const;
    // NULL reads as none; anything else as the typed read above.
    Result<std::optional<Uuid>> opt_uuid(std::string_view name) const;
    Result<std::optional<nlohmann::json>> opt_json(std::string_view name) const;

private:
    Result<int> index_of(std::string_view name) const;

    std::shared_ptr<pg_result> result_;
    int row_;
};

class QueryResult {
public:
    QueryResult() = default;
    explicit QueryResult(std::shared_ptr<pg_result> result);

    int size() const;
    bool empty() const { return size() == 0; }
    Row row(int index) const { return Row(result_, index); }
    std::vector<Row> rows() const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    std::int64_t affected() const;

private:
    std::shared_ptr<pg_result> result_;
};

// Where the session stands with respect to a transaction block.
enum class TransactionStatus {
    Idle,           // outside any transaction
    Active,         // a command is in progress
    InTransaction,  // inside a transaction block
    Failed,         // inside a transaction block that an error aborted
    Unknown,        // the connection is broken
};

class Connection {
public:
    // Connects with a "postgresql://" URL; the error carries the server's text.
    static Result<Connection> connect(const std::string& url,
                                      std::chrono::seconds timeout = std::chrono::seconds(10));

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Runs one statement with bound parameters ($1, $2, ...).
    Result<QueryResult> execute_params(std::string_view sql, const std::vector<Param>& params);
    // Runs a script that may hold several statements; no parameters.
    Result<void> execute_script(std::string_view sql);

    template <class... Args>
    Result<QueryResult> execute(std::string_view sql, const Args&... args) {
        return execute_params(sql, {to_param(args)...});
    }
    template <class... Args>
    Result<std::optional<Row>> query_opt(std::string_view sql, const Args&... args) {
        auto result = TRY(execute(sql, args...));
        if (result.empty()) return std::optional<Row>();
        return std::optional<Row>(result.row(0));
    }
    template <class... Args>
    Result<Row> query_one(std::string_view sql, const Args&... args) {
        auto row = TRY(query_opt(sql, args...));
        if (!row) return std::unexpected(no_rows_error());
        return *row;
    }

    // The text as an SQL string literal, quoted by libpq for this session's
    // settings (standard_conforming_strings, encoding). For DDL, where values
    // cannot be bound. A NUL cannot be part of a literal and is refused.
    Result<std::string> escape_literal(std::string_view text) const;

    // True while the connection is usable (checked without a round trip): it
    // is open and not inside a transaction that an error aborted.
    bool is_healthy() const;
    TransactionStatus transaction_status() const;
    // A round trip to the server ("SELECT 1").
    Result<void> ping();
    // True while the session is open and the server has sent nothing since
    // the last result, learnt without a round trip (the socket is polled,
    // nothing is read). Between statements an open session has nothing to
    // say: anything waiting (the error a terminated backend sends before it
    // exits, the end of the stream) means only a round trip can tell whether
    // it still answers.
    bool is_quiet() const;

    std::chrono::steady_clock::time_point created_at() const { return created_at_; }

private:
    explicit Connection(pg_conn* handle);
    static AppError no_rows_error();

    pg_conn* handle_ = nullptr;
    std::chrono::steady_clock::time_point created_at_;
};

// Quotes an identifier for SQL ("name" with inner quotes doubled). Callers
// validate identifiers built from user data against the naming rules first.
// A NUL cannot be part of an identifier; it is kept in the output rather than
// dropped, and the connection refuses to send any SQL text holding a NUL, so
// a stray NUL fails the statement instead of silently naming another object.
std::string quote_ident(std::string_view identifier);

}  // namespace orvel_backend::db
