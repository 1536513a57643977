#include "http/layers.hpp"

#include <algorithm>
#include <chrono>

#include "core/env.hpp"
#include "core/log.hpp"
#include "core/log_throttle.hpp"
#include "core/text.hpp"

namespace orvel_backend::http {

namespace {

constexpr std::string_view kTraceTarget = "orvel_backend::http::trace";

// The desktop web view's own origin. The product's public web site is left
// out: a page on the internet must not read or drive the user's local
// backend unless CORS_ORIGIN names it.
constexpr std::string_view kBuiltInOrigins[] = {
    "morvex://localhost",
};

// The interface's local development servers. Any local page on these ports
// could drive the API, so only a development build trusts them.
constexpr std::string_view kDevelopmentOrigins[] = {
    "http://localhost:5173",
    "http://localhost:5174",
    "http://localhost:5175",
    "http://localhost:5185",
    "http://127.0.0.1:5173",
    "http://127.0.0.1:5175",
    "http://127.0.0.1:5185",
    "http://morvex.localhost",
    "https://morvex.localhost",
};

#ifdef MORVEX_DEVELOPMENT_BUILD
constexpr bool kIsDevelopmentBuild = true;
#else
constexpr bool kIsDevelopmentBuild = false;
#endif

// Control characters except horizontal tab.
bool has_control_character(std::string_view piece) {
    return std::ranges::any_of(piece, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
    });
}

std::string classify(int status) {
    return fmt::format("Status code: {}", status);
}

}  // namespace

bool CorsPolicy::allows(std::string_view origin) const {
    return std::ranges::find(allowed_origins, origin) != allowed_origins.end();
}

CorsPolicy CorsPolicy::built_in() {
    CorsPolicy policy;
    for (auto origin : kBuiltInOrigins) policy.allowed_origins.emplace_back(origin);
    if (kIsDevelopmentBuild) {
        for (auto origin : kDevelopmentOrigins) policy.allowed_origins.emplace_back(origin);
    }
    return policy;
}

Result<CorsPolicy> CorsPolicy::from_list(std::string_view comma_separated) {
    CorsPolicy policy;
    for (;;) {
        auto comma = comma_separated.find(',');
        auto piece = text::trim(comma_separated.substr(0, comma));
        if (piece == "*") {
            return std::unexpected(AppError::internal(
                "Invalid CORS configuration: a wildcard origin (`*`) cannot be used in the origin list"));
        }
        if (!has_control_character(piece)) policy.allowed_origins.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        comma_separated.remove_prefix(comma + 1);
    }
    return policy;
}

Result<CorsPolicy> CorsPolicy::from_env() {
    auto value = env::get("CORS_ORIGIN");
    if (!value || value->empty()) return built_in();
    return from_list(*value);
}

Layer cors_layer(CorsPolicy policy) {
    return [policy = std::move(policy)](Request& request, const Next& next) {
        auto origin = request.header("origin");
        bool is_allowed = origin && policy.allows(*origin);
        bool is_preflight =
            request.method == Method::Options && request.headers.contains("access-control-request-method");
        Response response = is_preflight ? Response::empty(200) : next(request);
        if (is_allowed) response.headers.set("access-control-allow-origin", std::string(*origin));
        if (is_preflight) {
            response.headers.set("access-control-allow-methods", std::string(kCorsAllowedMethods));
            response.headers.set("access-control-allow-headers", std::string(kCorsAllowedHeaders));
        }
        response.headers.set("vary", std::string(kCorsVary));
        return response;
    };
}

Layer trace_layer() {
    // "Service unavailable" repeats on every request while the database is
    // away: it is one line per interval, with the count of the repeats held
    // back.
    auto failures = std::make_shared<log::Throttle>();
    return [failures](Request& request, const Next& next) {
        // The request id exists once an error answer drew it; it joins the
        // span's fields so that the id a client reports finds its lines.
        auto span_fields = [&](const Response* response) {
            std::vector<log::Field> fields{log::field("method", method_name(request.method)),
                                           log::field("uri", request.target),
                                           log::field("version", request.version)};
            if (response && !response->request_id.empty()) {
                fields.push_back(log::display_field("request_id", response->request_id));
            }
            return fields;
        };
        bool is_debug = log::enabled(log::Level::Debug, kTraceTarget);
        if (is_debug) log::emit(log::Level::Debug, kTraceTarget, "started processing request", span_fields(nullptr));
        auto started = std::chrono::steady_clock::now();
        Response response = next(request);
        bool is_failure = response.status >= 500 && response.status <= 599;
        if (!is_failure && !is_debug) return response;
        auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (is_failure) {
            auto fields = span_fields(&response);
            fields.push_back(log::field("classification", classify(response.status)));
            fields.push_back(log::display_field("latency", fmt::format("{} ms", latency.count())));
            // Only "unavailable" repeats by the thousand while the database
            // restarts; every other failure keeps its own line and request id.
            if (response.status == 503) {
                auto failure =
                    fmt::format("{} {} {}", response.status, method_name(request.method), request.target);
                failures->emit(log::Level::Error, kTraceTarget, "response failed", std::move(fields), failure);
            } else {
                log::emit(log::Level::Error, kTraceTarget, "response failed", std::move(fields));
            }
        }
        if (is_debug) {
            auto fields = span_fields(&response);
            fields.push_back(log::display_field("latency", fmt::format("{} ms", latency.count())));
            fields.push_back(log::field("status", static_cast<long long>(response.status)));
            log::emit(log::Level::Debug, kTraceTarget, "finished processing request", std::move(fields));
        }
        return response;
    };
}

}  // namespace orvel_backend::http
