#include "app/assembly/router.hpp"

#include "app/layers.hpp"
#include "app/mount.hpp"
#include "entities/mount.hpp"
#include "files/mount.hpp"
#include "http/layers.hpp"

namespace orvel_backend::lib {

Result<http::Router> build_router(AppState state) {
    auto cors = TRY(http::CorsPolicy::from_env());

    // Each area mounts its own routes: a new area adds one line here.
    http::Router router;
    app::mount_routes(router, state);
    entities::mount_routes(router, state);
    files::mount_routes(router, state);

    // Innermost first: the last layer added sees the request first.
    router.layer(read_only_guard(state));
    router.layer(tenant_middleware(state));
    router.layer(connection_middleware(state));
    router.layer(http::trace_layer());
    router.layer(http::cors_layer(std::move(cors)));
    TRY(router.validate());
    return router;
}

}  // namespace orvel_backend::lib
