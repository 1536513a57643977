#pragma once

// The request layers every route runs through: the cross-origin policy
// (outermost) and request tracing.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/router.hpp"

namespace orvel_backend::http {

struct CorsPolicy {
    std::vector<std::string> allowed_origins;

    bool allows(std::string_view origin) const;

    // From CORS_ORIGIN when it holds a value, else the built-in list: the
    // desktop web view's origin, and the local development servers only in a
    // development build. A "*" entry is refused: there is no allow-any-origin
    // mode.
    static Result<CorsPolicy> from_env();
    static Result<CorsPolicy> from_list(std::string_view comma_separated);
    static CorsPolicy built_in();
};

inline constexpr std::string_view kCorsAllowedMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
inline constexpr std::string_view kCorsAllowedHeaders =
    "content-type,authorization,accept,x-orvel-connection,x-orvel-tenant";
inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

// Answers preflights itself; adds the allow-origin and vary headers to every
// other response.
Layer cors_layer(CorsPolicy policy);

// Logs each request at debug level and failures (5xx) at error level, with
// the request id of an error answer. A failure identical to one logged less
// than log::kRepeatInterval ago (same status, method and target) is counted,
// not logged; the next one logged carries the count.
Layer trace_layer();

}  // namespace orvel_backend::http
