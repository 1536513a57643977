#pragma once

// Extractors that handlers share: a JSON record body, a UUID path capture,
// the request's database pool.

#include "app/app_state.hpp"
#include "core/record.hpp"
#include "core/uuid.hpp"
#include "http/extract.hpp"
#include "http/message.hpp"

namespace orvel_backend {

// The body read as the record T, or the plain-text refusal of the JSON reader.
template <class T>
http::Extract<T> json_record(const http::Request& request) {
    return http::json_body(request, [](std::string_view text) -> std::expected<T, http::JsonRejection> {
        auto value = record::read<T>(text);
        if (!value) {
            auto kind = value.error().is_syntax ? http::JsonRejection::Kind::Syntax : http::JsonRejection::Kind::Data;
            return std::unexpected(http::JsonRejection{kind, value.error().message()});
        }
        return std::move(*value);
    });
}

// A record as the JSON answer.
template <class T>
http::Response json_response(const T& value, int status = 200) {
    return http::Response::bytes(status, "application/json", record::write(value));
}

// A path capture that must be a UUID; anything else is refused 400 with a
// plain text beginning "Invalid URL: ".
http::Extract<Uuid> path_uuid(const http::Request& request, std::string_view name);

namespace connection_registry {

// The pool of the connection the header layers chose, else the default
// connection's; without either, an internal error.
Result<db::Pool> resolve_pool(const http::Request& request, const AppState& state);

}  // namespace connection_registry

}  // namespace orvel_backend
