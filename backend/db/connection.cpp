#include "db/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace orvel_backend::db {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::db";
// The type of a BYTEA parameter, so that a binary value is never read as text
// when the statement leaves the parameter's type open.
constexpr Oid kByteaOid = 17;

std::string trimmed(std::string_view text) {
    auto is_blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

AppError connection_error(const pg_conn* handle) {
    return AppError::database({trimmed(handle ? PQerrorMessage(handle) : "out of memory"), ""});
}

// The server's primary message and SQLSTATE when the server reported the
// failure, else the client library's own text.
AppError result_error(const pg_conn* handle, const pg_result* result) {
    if (result) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const char* constraint = PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME);
        auto constraint_name = constraint ? std::optional<std::string>(constraint) : std::nullopt;
        if (primary) return AppError::database({primary, sqlstate ? sqlstate : "", std::move(constraint_name)});
        std::string message = trimmed(PQresultErrorMessage(result));
        if (!message.empty()) return AppError::database({std::move(message), sqlstate ? sqlstate : ""});
    }
    return connection_error(handle);
}

AppError decode_error(std::string message) {
    return AppError::database({std::move(message), ""});
}

// libpq cuts a statement at its first NUL, which would run a different text
// from the one the caller built.
Result<std::string> statement_text(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos)
        return std::unexpected(decode_error("SQL text contains a NUL character"));
    return std::string(sql);
}

bool is_success(const pg_result* result) {
    switch (PQresultStatus(result)) {
        case PGRES_COMMAND_OK:
        case PGRES_TUPLES_OK:
        case PGRES_EMPTY_QUERY:
            return true;
        default:
            return false;
    }
}

std::shared_ptr<pg_result> own(pg_result* result) {
    return std::shared_ptr<pg_result>(result, PQclear);
}

// Server notices ("relation already exists, skipping") go to the debug log
// instead of the process's standard error.
void forward_notice(void*, const char* message) {
    log::debug(kLogTarget, "{}", trimmed(message));
}

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return fmt::format("{}", value);
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_double(std::string_view text) {
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    return parse_number<double>(text);
}

}  // namespace

Param to_param(std::nullptr_t) {
    return {};
}
Param to_param(std::string_view value) {
    return {std::string(value)};
}
Param to_param(const std::string& value) {
    return {value};
}
Param to_param(const char* value) {
    return value ? Param{std::string(value)} : Param{};
}
Param to_param(bool value) {
    return {value ? "true" : "false"};
}
Param to_param(int value) {
    return {std::to_string(value)};
}
Param to_param(long value) {
    return {std::to_string(value)};
}
Param to_param(long long value) {
    return {std::to_string(value)};
}
Param to_param(double value) {
    return {format_double(value)};
}
Param to_param(const Bytes& value) {
    return {std::string(value.begin(), value.end()), true};
}
Param to_param(const Uuid& value) { return to_param(value.to_string()); }

Param to_param(const nlohmann::json& value) {
    return {value.dump()};
}

int Row::column_count() const {
    return PQnfields(result_.get());
}

std::optional<int> Row::column_index(std::string_view name) const {
    // PQfnumber folds unquoted names to lower case; compare exactly instead.
    for (int column = 0; column < column_count(); ++column) {
        if (name == PQfname(result_.get(), column)) return column;
    }
    return std::nullopt;
}

Result<int> Row::index_of(std::string_view name) const {
    if (auto column = column_index(name)) return *column;
    return std::unexpected(decode_error(fmt::format("no column named \"{}\" in the row", name)));
}

bool Row::is_null(int column) const {
    return PQgetisnull(result_.get(), row_, column) == 1;
}

Result<std::string> Row::text(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(decode_error(fmt::format("no column {} in the row", column)));
    if (is_null(column))
        return std::unexpected(decode_error(
            fmt::format("column \"{}\" is NULL where a value is required", PQfname(result_.get(), column))));
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
}

Result<std::string> Row::text(std::string_view name) const {
    return text(TRY(index_of(name)));
}

Result<std::optional<std::string>> Row::opt_text(std::string_view name) const {
    int column = TRY(index_of(name));
    if (is_null(column)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(column)));
}

Result<std::int64_t> Row::int64(int column) const {
    auto value = TRY(text(column));
    if (auto number = parse_number<std::int64_t>(value)) return *number;
    return std::unexpected(decode_error(fmt::format("column \"{}\" holds \"{}\", not a 64-bit integer",
                                                    PQfname(result_.get(), column), value)));
}

Result<std::int64_t> Row::int64(std::string_view name) const {
    return int64(TRY(index_of(name)));
}

Result<std::int32_t> Row::int32(std::string_view name) const {
    auto value = TRY(text(name));
    if (auto number = parse_number<std::int32_t>(value)) return *number;
    return std::unexpected(
        decode_error(fmt::format("column \"{}\" holds \"{}\", not a 32-bit integer", name, value)));
}

Result<bool> Row::boolean(std::string_view name) const {
    // Read without TRY: g++ 12 takes the moved-out text for uninitialised here.
    auto value = text(name);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value == "t") return true;
    if (*value == "f") return false;
    return std::unexpected(
        decode_error(fmt::format("column \"{}\" holds \"{}\", not a boolean", name, *value)));
}

Result<double> Row::float64(std::string_view name) const {
    auto value = TRY(text(name));
    if (auto number = parse_double(value)) return *number;
    return std::unexpected(
        decode_error(fmt::format("column \"{}\" holds \"{}\", not a number", name, value)));
}

Result<Bytes> Row::bytea(std::string_view name) const {
    auto value = TRY(text(name));
    std::size_t length = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value.c_str()), &length);
    if (!raw)
        return std::unexpected(decode_error(fmt::format("column \"{}\" is not readable as bytes", name)));
    Bytes bytes(raw, raw + length);
    PQfreemem(raw);
    return bytes;
}

Result<nlohmann::json> Row::json(std::string_view name) const {
    auto value = TRY(text(name));
    try {
        return nlohmann::json::parse(value);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            decode_error(fmt::format("column \"{}\" is not readable as JSON: {}", name, error.what())));
    }
}

Result<Uuid> Row::uuid(std::string_view name) const {
    auto value = TRY(text(name));
    if (auto parsed = Uuid::parse(value)) return *parsed;
    return std::unexpected(decode_error(fmt::format("column \"{}\" holds \"{}\", not a UUID", name, value)));
}

Result<std::optional<Uuid>> Row::opt_uuid(std::string_view name) const {
    if (is_null(TRY(index_of(name)))) return std::optional<Uuid>();
    return std::optional<Uuid>(TRY(uuid(name)));
}

Result<std::optional<nlohmann::json>> Row::opt_json(std::string_view name) const {
    if (is_null(TRY(index_of(name)))) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(TRY(json(name)));
}

QueryResult::QueryResult(std::shared_ptr<pg_result> result) : result_(std::move(result)) {}

int QueryResult::size() const {
    return result_ ? PQntuples(result_.get()) : 0;
}

std::vector<Row> QueryResult::rows() const {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(size()));
    for (int index = 0; index < size(); ++index) rows.push_back(row(index));
    return rows;
}

std::int64_t QueryResult::affected() const {
    if (!result_) return 0;
    return parse_number<std::int64_t>(PQcmdTuples(result_.get())).value_or(0);
}

Result<Connection> Connection::connect(const std::string& url, std::chrono::seconds timeout) {
    auto timeout_text = std::to_string(timeout.count());
    // The URL is expanded in place of "dbname"; the encoding comes before it
    // so that a URL may still choose its own, and the time-out after it so
    // that the caller's wins.
    const char* keywords[] = {"client_encoding", "dbname", "connect_timeout", nullptr};
    const char* values[] = {"UTF8", url.c_str(), timeout_text.c_str(), nullptr};
    pg_conn* handle = PQconnectdbParams(keywords, values, 1);
    if (!handle || PQstatus(handle) != CONNECTION_OK) {
        auto error = connection_error(handle);
        if (handle) PQfinish(handle);
        return std::unexpected(std::move(error));
    }
    PQsetNoticeProcessor(handle, forward_notice, nullptr);
    return Connection(handle);
}

Connection::Connection(pg_conn* handle) : handle_(handle), created_at_(std::chrono::steady_clock::now()) {}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), created_at_(other.created_at_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (handle_) PQfinish(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        created_at_ = other.created_at_;
    }
    return *this;
}

Connection::~Connection() {
    if (handle_) PQfinish(handle_);
}

Result<QueryResult> Connection::execute_params(std::string_view sql, const std::vector<Param>& params) {
    auto statement = TRY(statement_text(sql));
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
    for (const auto& param : params) {
        // libpq reads a text parameter up to its first NUL: the rest would be
        // dropped without a word.
        if (!param.is_binary && param.value && param.value->find('\0') != std::string::npos)
            return std::unexpected(AppError::bad_request(
                fmt::format("Parameter ${} holds a NUL character, which PostgreSQL text cannot store",
                            values.size() + 1)));
        values.push_back(param.value ? param.value->data() : nullptr);
        lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
        formats.push_back(param.is_binary ? 1 : 0);
        types.push_back(param.is_binary ? kByteaOid : 0);
    }
    auto result = own(PQexecParams(handle_, statement.c_str(), static_cast<int>(params.size()), types.data(),
                                   values.data(), lengths.data(), formats.data(), 0));
    if (!result || !is_success(result.get())) return std::unexpected(result_error(handle_, result.get()));
    return QueryResult(std::move(result));
}

Result<void> Connection::execute_script(std::string_view sql) {
    auto statement = TRY(statement_text(sql));
    // On failure the server stops at the failing statement and reports it as
    // the single result.
    auto result = own(PQexec(handle_, statement.c_str()));
    if (!result || !is_success(result.get())) return std::unexpected(result_error(handle_, result.get()));
    return {};
}

TransactionStatus Connection::transaction_status() const {
    if (!handle_ || PQstatus(handle_) != CONNECTION_OK) return TransactionStatus::Unknown;
    switch (PQtransactionStatus(handle_)) {
        case PQTRANS_IDLE:
            return TransactionStatus::Idle;
        case PQTRANS_ACTIVE:
            return TransactionStatus::Active;
        case PQTRANS_INTRANS:
            return TransactionStatus::InTransaction;
        case PQTRANS_INERROR:
            return TransactionStatus::Failed;
        case PQTRANS_UNKNOWN:
            break;
    }
    return TransactionStatus::Unknown;
}

bool Connection::is_healthy() const {
    auto status = transaction_status();
    return status == TransactionStatus::Idle || status == TransactionStatus::InTransaction;
}

Result<void> Connection::ping() {
    return execute_script("SELECT 1");
}

bool Connection::is_quiet() const {
    if (!handle_ || PQstatus(handle_) != CONNECTION_OK) return false;
    pollfd socket{PQsocket(handle_), POLLIN, 0};
    int ready = ::poll(&socket, 1, 0);
    return ready == 0 || (ready < 0 && errno == EINTR);
}

Result<std::string> Connection::escape_literal(std::string_view text) const {
    // libpq stops at a NUL and would quote a shorter text than the one given.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(AppError::bad_request("A text for SQL contains a NUL character"));
    char* escaped = PQescapeLiteral(handle_, text.data(), text.size());
    if (!escaped) return std::unexpected(connection_error(handle_));
    std::string literal(escaped);
    PQfreemem(escaped);
    return literal;
}

AppError Connection::no_rows_error() {
    return AppError::database({"no rows returned by a query that expected to return at least one row", ""});
}

std::string quote_ident(std::string_view identifier) {
    std::string quoted = "\"";
    for (char c : identifier) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace orvel_backend::db
