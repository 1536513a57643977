#include "app/system_routes.hpp"

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "app/system_responses.hpp"

namespace orvel_backend::routes {

namespace health {

// The backend's version and the lowest it declares itself compatible with.
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kMinCompatibleVersion = "0.1.0";

namespace {
bool database_answers(const db::Pool& pool) {
    auto connection = pool.acquire();
    return connection && (*connection)->execute("SELECT 1").has_value();
}
}  // namespace

Result<http::Response> health(http::Request& request, const AppState& state) {
    auto pool = TRY(connection_registry::resolve_pool(request, state));
    // The main database's server is known to be away: say why, without
    // waiting on a pool that cannot connect.
    auto outage = pool.url() == state.pool.url() ? state.database_status->outage_message() : "";
    bool is_healthy = outage.empty() && database_answers(pool);
    models::HealthResponse body{is_healthy ? "healthy" : "degraded", is_healthy ? "connected" : "disconnected",
                                std::string(kVersion), std::string(kMinCompatibleVersion), std::nullopt};
    if (!outage.empty()) body.detail = std::string(outage);
    return json_response(body, is_healthy ? 200 : 503);
}

}  // namespace health

namespace user {

Result<http::Response> me(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    // The profile lives in the main database, whichever connection the
    // request's headers chose.
    auto read = [&]() -> Result<std::optional<std::string>> {
        auto connection = TRY(state.pool.acquire());
        auto row = TRY(connection->query_opt("SELECT display_name FROM users WHERE user_id = $1", caller.user_id));
        if (!row) return std::optional<std::string>();
        return row->opt_text("display_name");
    };
    auto display_name = read();
    if (!display_name) {
        return std::unexpected(AppError::internal("Failed to load user row: " + display_name.error().message()));
    }
    return json_response(models::MeResponse{caller.user_id.to_string(), *display_name});
}

}  // namespace user

namespace connections {

Result<http::Response> list_connections(http::Request&, const AppState& state) {
    const auto& registry = *state.connection_registry;
    return json_response(models::ConnectionsResponse{registry.list(), registry.default_name()});
}

}  // namespace connections

}  // namespace orvel_backend::routes
