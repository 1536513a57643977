#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::error {
namespace {

struct KindInfo {
    std::string_view name;  // the variant's name, for the debug form
    std::string_view display_prefix;
    int status;
    std::string_view code;
};

const KindInfo& info(ErrorKind kind) {
    static const KindInfo table[] = {
        {"BadRequest", "Bad request: ", 400, "BAD_REQUEST"},
        {"Unauthorized", "Unauthorized: ", 401, "UNAUTHORIZED"},
        {"NotFound", "Not found: ", 404, "NOT_FOUND"},
        {"Internal", "Internal error: ", 500, "INTERNAL_ERROR"},
        {"Conflict", "Conflict: ", 409, "CONFLICT"},
        {"Database", "Database error: ", 500, "DATABASE_ERROR"},
        {"Forbidden", "Forbidden: ", 403, "FORBIDDEN"},
        {"Llm", "LLM error: ", 500, "LLM_ERROR"},
        {"ServiceUnavailable", "Service unavailable: ", 503, "SERVICE_UNAVAILABLE"},
    };
    return table[static_cast<int>(kind)];
}

constexpr std::string_view kLogTarget = "orvel_backend::error";

}  // namespace

AppError AppError::database(DbError error) {
    AppError app_error(ErrorKind::Database, error.message);
    app_error.db_error_ = std::move(error);
    return app_error;
}

std::string AppError::fmt() const {
    std::string text(info(kind_).display_prefix);
    text += message_;
    return text;
}

std::string AppError::fmt_debug() const {
    std::string payload = text::debug_quote(message_);
    if (kind_ == ErrorKind::Database && !db_error_.sqlstate.empty())
        payload =
            "DbError { message: " + payload + ", sqlstate: " + text::debug_quote(db_error_.sqlstate) + " }";
    return std::string(info(kind_).name) + "(" + payload + ")";
}

int http_status(ErrorKind kind) {
    return info(kind).status;
}

std::string_view error_code(ErrorKind kind) {
    return info(kind).code;
}

ErrorResponse into_response(AppError error) {
    // Drawn first and fresh for every response: the id ties a client's report
    // to the log line below, and is never taken from the request.
    Uuid id = Uuid::new_v4();
    std::string request_id = id.to_string();
    ErrorKind kind = error.kind();

    std::string message;
    if (kind == ErrorKind::Internal) {
        log::emit(log::Level::Error, kLogTarget, "Internal error",
                  {log::field("request_id", id), log::field("error", error.message())});
        message = std::string(kInternalClientMessage);
    } else {
        message = error.message();
    }

    nlohmann::ordered_json body;
    body["code"] = error_code(kind);
    body["message"] = std::move(message);
    body["request_id"] = request_id;
    nlohmann::ordered_json envelope;
    envelope["error"] = std::move(body);
    // Driver texts may hold bytes that are not UTF-8; replace rather than throw.
    return {http_status(kind), envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            std::move(request_id)};
}

}  // namespace orvel_backend::error
