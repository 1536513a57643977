#include "app/admin_routes.hpp"
#include "app/mount.hpp"
#include "app/system_routes.hpp"

namespace orvel_backend::app {

using lib::with_state;

void mount_routes(http::Router& router, const AppState& state) {
    router.get("/health", with_state(state, routes::health::health));
    router.get("/api/me", with_state(state, routes::user::me));
    // Lists connection names, no one's data, from the registry in memory:
    // public, and cheap enough for the I/O thread.
    router.get("/api/connections", with_state(state, routes::connections::list_connections),
               {.is_inline = true, .is_public = true});

    http::Router admin;
    admin.get("/", with_state(state, routes::admin::get_org))
        .patch("/", with_state(state, routes::admin::update_org))
        .get("/members", with_state(state, routes::admin::list_members))
        .post("/members", with_state(state, routes::admin::invite_member))
        .patch("/members/{id}", with_state(state, routes::admin::update_member))
        .del("/members/{id}", with_state(state, routes::admin::remove_member));
    router.nest("/api/admin/org", std::move(admin));
}

}  // namespace orvel_backend::app
