#include "app/router.hpp"

#include "app/layers.hpp"
#include "http/layers.hpp"
#include "routes/admin.hpp"
#include "routes/system_routes.hpp"

namespace orvel_backend::lib {
namespace {

// Binds a handler to a copy of the state.
template <class Handler>
http::Handler with_state(const AppState& state, Handler handler) {
    return [state, handler](http::Request& request) { return handler(request, state); };
}

http::Router admin_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, routes::admin::get_org))
        .patch("/", with_state(state, routes::admin::update_org))
        .get("/members", with_state(state, routes::admin::list_members))
        .post("/members", with_state(state, routes::admin::invite_member))
        .patch("/members/{id}", with_state(state, routes::admin::update_member))
        .del("/members/{id}", with_state(state, routes::admin::remove_member));
    return router;
}

}  // namespace

Result<http::Router> build_router(AppState state) {
    auto cors = TRY(http::CorsPolicy::from_env());

    http::Router router;
    router.get("/health", with_state(state, routes::health::health));
    router.nest("/api/admin/org", admin_router(state));
    router.get("/api/me", with_state(state, routes::user::me));
    router.get("/api/connections", with_state(state, routes::connections::list_connections));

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
