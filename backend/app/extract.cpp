#include "app/extract.hpp"

#include <fmt/format.h>

namespace orvel_backend {

http::Extract<Uuid> path_uuid(const http::Request& request, std::string_view name) {
    auto text = request.path_param(name);
    auto id = Uuid::parse(text);
    if (!id) {
        return std::unexpected(http::Response::text(
            400, fmt::format("Invalid URL: Cannot parse `{}` with value `{}` to a `Uuid`", name, text)));
    }
    return *id;
}

namespace connection_registry {

Result<db::Pool> resolve_pool(const http::Request& request, const AppState& state) {
    if (auto* resolved = request.extension<ResolvedConnection>()) return resolved->pool;
    if (auto pool = state.connection_registry->get()) return *pool;
    return std::unexpected(AppError::internal("No database connection available"));
}

}  // namespace connection_registry

}  // namespace orvel_backend
