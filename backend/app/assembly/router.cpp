#include "app/assembly/router.hpp"

#include "agent/code_outline.hpp"
#include "agent/mount.hpp"
#include "app/layers.hpp"
#include "app/mount.hpp"
#include "conversations/mount.hpp"
#include "entities/mount.hpp"
#include "files/mount.hpp"
#include "http/layers.hpp"
#include "llm/mount.hpp"
#include "processes/mount.hpp"
#include "review/mount.hpp"
#include "search/mount.hpp"
#include "tools/entities/provide.hpp"
#include "workspace/mount.hpp"

namespace orvel_backend::lib {
namespace {

// Told apart from a handler's own "not found" (an unknown id on a known route).
constexpr std::string_view kNoSuchRoute = "No such route";

}  // namespace

Result<http::Router> build_router(AppState state) {
    entity_tools::provide_executors();
    agent::code_outline::install_in_symbol_catalog();
    auto cors = TRY(http::CorsPolicy::from_env());

    // Each area mounts its own routes: a new area adds one line here.
    http::Router router;
    app::mount_routes(router, state);
    entities::mount_routes(router, state);
    files::mount_routes(router, state);
    agent::mount_routes(router, state);
    processes::mount_routes(router, state);
    workspace::mount_routes(router, state);
    search::mount_routes(router, state);
    llm::mount_routes(router, state);
    review::mount_routes(router, state);
    conversations::mount_routes(router, state);

    // An unknown /api path passes the layers like any request (so a
    // viewer's write to it meets the guard) and gets the coded not-found
    // answer; the interface's fallback, attached later, never sees it.
    router.reserve_prefix("/api");
    router.not_found([](http::Request&) -> Result<http::Response> {
        return std::unexpected(AppError::not_found(std::string(kNoSuchRoute)));
    });

    // Innermost first: the last layer added sees the request first. The
    // guard follows authentication, which gives it a token's role.
    router.layer(read_only_guard());
    router.layer(authentication_layer(state));
    router.layer(tenant_middleware(state));
    router.layer(connection_middleware(state));
    router.layer(http::trace_layer());
    router.layer(http::cors_layer(std::move(cors)));
    TRY(router.validate());
    return router;
}

}  // namespace orvel_backend::lib
