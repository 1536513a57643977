#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvel_backend::error {

// The database driver's own error, kept whole: its text is what clients see.
struct DbError {
    std::string message;   // the driver's text for the failure
    std::string sqlstate;  // five-character SQLSTATE, empty when the failure is not the server's
    // The violated constraint, when the server names one: callers tell one
    // unique key from another by it.
    std::optional<std::string> constraint = std::nullopt;
};

enum class ErrorKind {
    BadRequest,
    Unauthorized,
    NotFound,
    Internal,
    Conflict,
    Database,
    Forbidden,
    Llm,
    ServiceUnavailable,
};

class AppError {
public:
    static AppError bad_request(std::string message) { return {ErrorKind::BadRequest, std::move(message)}; }
    static AppError unauthorized(std::string message) { return {ErrorKind::Unauthorized, std::move(message)}; }
    static AppError not_found(std::string message) { return {ErrorKind::NotFound, std::move(message)}; }
    static AppError internal(std::string message) { return {ErrorKind::Internal, std::move(message)}; }
    static AppError conflict(std::string message) { return {ErrorKind::Conflict, std::move(message)}; }
    static AppError forbidden(std::string message) { return {ErrorKind::Forbidden, std::move(message)}; }
    static AppError llm(std::string message) { return {ErrorKind::Llm, std::move(message)}; }
    // A dependency is away for a while (the database server restarting): the
    // client may try again; the message is plain text meant for the user.
    static AppError service_unavailable(std::string message) {
        return {ErrorKind::ServiceUnavailable, std::move(message)};
    }
    static AppError database(DbError error);

    ErrorKind kind() const { return kind_; }
    // The payload's own text: the message, or the driver's text for a database error.
    const std::string& message() const { return message_; }
    const DbError* db_error() const { return kind_ == ErrorKind::Database ? &db_error_ : nullptr; }

    // "Not found: ...", "Database error: ...": the form used in logs and failure records.
    std::string fmt() const;
    // Variant name and the payload's debug form: Internal("...").
    std::string fmt_debug() const;

private:
    AppError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    ErrorKind kind_;
    std::string message_;
    DbError db_error_;
};

// What an error becomes on the wire; the HTTP layer wraps it into its response type.
struct ErrorResponse {
    int status;
    std::string body;  // compact JSON: {"error":{"code":..,"message":..,"request_id":..}}
    std::string request_id;  // the id in the body, for the request's trace line
};

int http_status(ErrorKind kind);
std::string_view error_code(ErrorKind kind);

// Draws a fresh request id, logs the detail of an internal error under that id,
// and builds the coded body. Internal details never reach the body.
ErrorResponse into_response(AppError error);

inline constexpr std::string_view kInternalClientMessage = "An internal error occurred";

}  // namespace orvel_backend::error

namespace orvel_backend {
using error::AppError;
}
