#include "app/router.hpp"

#include "app/layers.hpp"
#include "http/layers.hpp"
#include "routes/admin.hpp"
#include "routes/filesystem.hpp"
#include "routes/orchestration_custom_field_types.hpp"
#include "routes/orchestration_entity_types.hpp"
#include "routes/orchestration_field_migration.hpp"
#include "routes/orchestration_rows.hpp"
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

http::Router entity_types_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, routes::orchestration::list_entity_types))
        .post("/", with_state(state, routes::orchestration::create_entity_type))
        .get("/{id}", with_state(state, routes::orchestration::get_entity_type))
        .patch("/{id}", with_state(state, routes::orchestration::update_entity_type))
        .del("/{id}", with_state(state, routes::orchestration::delete_entity_type))
        .post("/bulk-delete", with_state(state, routes::orchestration::bulk_delete_entity_types));
    router.get("/{id}/lock", with_state(state, routes::orchestration::get_lock))
        .post("/{id}/lock", with_state(state, routes::orchestration::acquire_lock))
        .del("/{id}/lock", with_state(state, routes::orchestration::release_lock))
        .post("/{id}/backfill-defaults", with_state(state, routes::orchestration::backfill_defaults));
    router.post("/{id}/migrate-field", with_state(state, routes::orchestration::migrate_field));
    router.get("/{id}/rows", with_state(state, routes::orchestration::list_rows))
        .post("/{id}/rows", with_state(state, routes::orchestration::create_row));
    return router;
}

http::Router rows_router(const AppState& state) {
    http::Router router;
    router.get("/{id}", with_state(state, routes::orchestration::get_row))
        .patch("/{id}", with_state(state, routes::orchestration::update_row))
        .del("/{id}", with_state(state, routes::orchestration::delete_row))
        .get("/{id}/history", with_state(state, routes::orchestration::row_history))
        .patch("/{id}/field-confidence", with_state(state, routes::orchestration::update_field_confidence));
    return router;
}

http::Router custom_field_types_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, routes::orchestration::list_custom_field_types))
        .post("/", with_state(state, routes::orchestration::create_custom_field_type))
        .get("/{id}", with_state(state, routes::orchestration::get_custom_field_type))
        .patch("/{id}", with_state(state, routes::orchestration::update_custom_field_type))
        .del("/{id}", with_state(state, routes::orchestration::delete_custom_field_type));
    return router;
}

}  // namespace

Result<http::Router> build_router(AppState state) {
    auto cors = TRY(http::CorsPolicy::from_env());

    http::Router router;
    router.get("/health", with_state(state, routes::health::health));
    router.nest("/api/admin/org", admin_router(state));
    router.nest("/api/orchestration/entity-types", entity_types_router(state));
    router.nest("/api/orchestration/rows", rows_router(state));
    router.nest("/api/orchestration/custom-field-types", custom_field_types_router(state));
    router.post("/api/filesystem/uid/referencing-rows", with_state(state, routes::filesystem::referencing_rows));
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
