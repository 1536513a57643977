#pragma once

// How every conversation route reads its request: the JSON body into its
// record and the conversation id from the path. Refusals are the HTTP
// layer's plain-text answers, before any work is done:
//   415 "Expected request with `Content-Type: application/json`"
//   400 "Failed to parse the request body as JSON: ..."           (not JSON)
//   422 "Failed to deserialize the JSON body into the target type: <path>: <reason>"
//   400 "Invalid URL: ..."                                          (an id that is no UUID)
// Use with EXTRACT(...) inside a handler.

#include <optional>
#include <string_view>

#include "app/extract.hpp"
#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "http/message.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::routes::agent {

// The body as the record T.
template <class T>
http::Extract<T> read_body(const http::Request& request) {
    return json_record<T>(request);
}

// The "{id}" capture (or another named one) as a UUID.
inline http::Extract<Uuid> read_path_id(const http::Request& request, std::string_view name = "id") {
    return path_uuid(request, name);
}

// Checks that the conversation exists and is the user's: a missing one and
// another user's both answer not found "not found", so that ids of others
// cannot be probed.
Result<void> require_own_conversation(const db::Pool& pool, const Uuid& conversation_id, UserId user);

}  // namespace orvel_backend::routes::agent
