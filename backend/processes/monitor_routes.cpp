#include "processes/monitor_routes.hpp"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "core/record_codec.hpp"

namespace orvel_backend::routes::monitor {
namespace {

namespace monitor_service = services::tool_call_monitor_service;
using monitor_service::ToolCallFilter;
using monitor_service::UtcTime;

constexpr std::chrono::hours kDefaultWindow{24 * 7};
// Longer windows than a century are taken as one: the arithmetic stays in range.
constexpr std::int64_t kLongestWindowHours = 24 * 366 * 100;

// EXTRACT for a function that itself gives an Extract.
#define READ_QUERY(expression)                                                      \
    ({                                                                              \
        auto&& read_result_ = (expression);                                         \
        if (!read_result_) return std::unexpected(std::move(read_result_).error()); \
        std::move(read_result_).value();                                            \
    })

http::Response refusal(std::string_view message) {
    return http::query_rejection(message);
}

http::Extract<std::int64_t> integer(std::string_view key, const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::unexpected(refusal(fmt::format("{}: invalid digit found in string", key)));
    return value;
}

http::Extract<UtcTime> timestamp(std::string_view key, const std::string& text) {
    auto value = record::read<UtcTime>(nlohmann::json(text).dump());
    if (!value) return std::unexpected(refusal(fmt::format("{}: input contains invalid characters", key)));
    return *value;
}

http::Extract<Uuid> uuid(std::string_view key, const std::string& text) {
    auto value = Uuid::parse(text);
    if (!value) return std::unexpected(refusal(fmt::format("{}: {}", key, Uuid::parse_failure(text))));
    return *value;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

struct Context {
    auth::AuthUser caller;
    db::Pool pool;
    ToolCallFilter filter;
};

http::Extract<Result<Context>> context(http::Request& request, const AppState& state) {
    auto pool = connection_registry::resolve_pool(request, state);
    if (!pool) return Result<Context>(std::unexpected(pool.error()));
    auto caller = auth::request_user(request);
    if (!caller) return Result<Context>(std::unexpected(caller.error()));
    auto query = http::query_params(request);
    if (!query) return std::unexpected(std::move(query).error());
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto filter = build_filter(*query, now);
    if (!filter) return std::unexpected(std::move(filter).error());
    return Result<Context>(Context{*caller, std::move(*pool), std::move(*filter)});
}

// The window's calls as records that pass the filter.
Result<std::pair<std::vector<models::ToolCallRecord>, bool>> kept_calls(const Context& ctx) {
    auto servers = TRY(monitor_service::list_mcp_server_names(ctx.pool, ctx.caller.user_id));
    auto window = TRY(monitor_service::list_tool_calls(ctx.pool, ctx.caller.user_id, ctx.filter));
    auto records = monitor_service::build_records(std::move(window.rows), servers);
    return std::pair{monitor_service::apply_filters(std::move(records), ctx.filter), window.truncated};
}

}  // namespace

http::Extract<ToolCallFilter> build_filter(const http::QueryParams& query, UtcTime now) {
    std::set<std::string> seen;
    for (const auto& [key, value] : query.pairs())
        if (!seen.insert(key).second)
            return std::unexpected(refusal(fmt::format("duplicate field `{}`", key)));

    ToolCallFilter filter;
    filter.until = now;
    if (auto text = query.get("until")) filter.until = READ_QUERY(timestamp("until", *text));
    if (auto text = query.get("since")) {
        filter.since = READ_QUERY(timestamp("since", *text));
    } else if (auto hours = query.get("hours")) {
        auto length = std::clamp<std::int64_t>(READ_QUERY(integer("hours", *hours)), 1, kLongestWindowHours);
        filter.since = filter.until - std::chrono::hours(length);
    } else {
        filter.since = filter.until - kDefaultWindow;
    }
    if (auto text = query.get("mcp_only")) {
        if (*text != "true" && *text != "false")
            return std::unexpected(refusal("mcp_only: provided string was not `true` or `false`"));
        filter.mcp_only = *text == "true";
    }
    filter.server = non_empty(query.get("server"));
    filter.tool = non_empty(query.get("tool"));
    filter.status = non_empty(query.get("status"));
    filter.search = non_empty(query.get("search"));
    if (auto text = query.get("limit")) filter.limit = READ_QUERY(integer("limit", *text));
    if (auto text = query.get("offset")) filter.offset = READ_QUERY(integer("offset", *text));
    if (auto text = query.get("workflow_id")) filter.workflow_id = READ_QUERY(uuid("workflow_id", *text));
    if (auto text = query.get("session_id")) filter.session_id = READ_QUERY(uuid("session_id", *text));
    return filter;
}

Result<http::Response> list_tool_calls(http::Request& request, const AppState& state) {
    auto ctx = TRY(EXTRACT(context(request, state)));
    auto [records, truncated] = TRY(kept_calls(ctx));
    auto list = monitor_service::page(std::move(records), ctx.filter);
    list.truncated = truncated;
    return json_response(list);
}

Result<http::Response> tool_call_stats(http::Request& request, const AppState& state) {
    auto ctx = TRY(EXTRACT(context(request, state)));
    auto [records, truncated] = TRY(kept_calls(ctx));
    auto stats = monitor_service::compute_stats(records);
    stats.truncated = truncated;
    return json_response(stats);
}

}  // namespace orvel_backend::routes::monitor
