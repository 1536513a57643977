#include "files/uid_routes.hpp"

#include <fmt/format.h>

#include "app/auth.hpp"
#include "app/extract.hpp"
#include "files/file_access.hpp"
#include "files/path_move_service.hpp"
#include "files/symbol_catalog_service.hpp"
#include "files/uid_index_service.hpp"
#include "files/uid_route_records.hpp"
#include "http/extract.hpp"

namespace orvel_backend::routes::filesystem {
namespace {

using services::file_access::Access;

Result<std::vector<std::filesystem::path>> roots_for(const AppState& state, const Uuid& user, Access access,
                                                     const std::vector<std::string>& requested) {
    return services::file_access::effective_roots(state.pool, UserId(user), access, requested);
}

}  // namespace

Result<http::Response> rebuild_uid_index(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::RebuildIndexRequest>(request));
    auto roots = TRY(roots_for(state, caller.user_id, Access::Read, body.roots));
    auto counts = services::uid_index_service::rebuild_index(state.pool, caller.user_id, roots, body.force);
    if (!counts)
        return std::unexpected(
            AppError::internal(fmt::format("UID index rebuild failed: {}", counts.error().message())));
    return json_response(models::RebuildIndexResponse{counts->indexed, counts->skipped});
}

Result<http::Response> find_by_uid(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto query = EXTRACT(http::query_params(request));
    // The last of several values counts.
    auto values = query.all("uid");
    if (values.empty()) return std::unexpected(AppError::bad_request("Missing 'uid' query parameter"));
    auto roots = TRY(roots_for(state, caller.user_id, Access::Read, {}));
    auto path = TRY(services::uid_index_service::find_by_uid(state.pool, caller.user_id, values.back()));
    // A row left from before a grant was withdrawn, or one whose location
    // now leads out through a link, does not answer.
    if (!path || !services::uid_index_service::is_inside_roots(*path, roots))
        return std::unexpected(AppError::not_found("not found"));
    return json_response(models::UidLookupResponse{*path});
}

Result<http::Response> move_path(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::MoveRequest>(request));
    auto roots = TRY(roots_for(state, caller.user_id, Access::Write, body.roots));
    return json_response(TRY(services::path_move_service::move_path(state.pool, caller.user_id, roots,
                                                                    body.from_path, body.to_path)));
}

Result<http::Response> list_symbols(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto body = EXTRACT(json_record<models::SymbolCatalogRequest>(request));
    auto roots = TRY(roots_for(state, caller.user_id, Access::Read, body.roots));
    namespace catalog = services::symbol_catalog_service;
    return json_response(models::SymbolCatalogResponse{
        catalog::build_catalog(roots, body.folders, catalog::built_in_outline)});
}

}  // namespace orvel_backend::routes::filesystem
