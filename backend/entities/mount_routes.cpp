#include "entities/mount.hpp"

#include "app/mount.hpp"
#include "entities/custom_field_type_routes.hpp"
#include "entities/entity_type_routes.hpp"
#include "entities/field_migration_routes.hpp"
#include "entities/row_routes.hpp"

namespace orvel_backend::entities {
namespace {

using lib::with_state;
namespace handlers = routes::orchestration;

http::Router entity_types_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, handlers::list_entity_types))
        .post("/", with_state(state, handlers::create_entity_type))
        .get("/{id}", with_state(state, handlers::get_entity_type))
        .patch("/{id}", with_state(state, handlers::update_entity_type))
        .del("/{id}", with_state(state, handlers::delete_entity_type))
        .post("/bulk-delete", with_state(state, handlers::bulk_delete_entity_types));
    router.get("/{id}/lock", with_state(state, handlers::get_lock))
        .post("/{id}/lock", with_state(state, handlers::acquire_lock))
        .del("/{id}/lock", with_state(state, handlers::release_lock))
        .post("/{id}/backfill-defaults", with_state(state, handlers::backfill_defaults));
    router.post("/{id}/migrate-field", with_state(state, handlers::migrate_field));
    router.get("/{id}/rows", with_state(state, handlers::list_rows))
        .post("/{id}/rows", with_state(state, handlers::create_row));
    return router;
}

http::Router rows_router(const AppState& state) {
    http::Router router;
    router.get("/{id}", with_state(state, handlers::get_row))
        .patch("/{id}", with_state(state, handlers::update_row))
        .del("/{id}", with_state(state, handlers::delete_row))
        .get("/{id}/history", with_state(state, handlers::row_history))
        .patch("/{id}/field-confidence", with_state(state, handlers::update_field_confidence));
    return router;
}

http::Router custom_field_types_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, handlers::list_custom_field_types))
        .post("/", with_state(state, handlers::create_custom_field_type))
        .get("/{id}", with_state(state, handlers::get_custom_field_type))
        .patch("/{id}", with_state(state, handlers::update_custom_field_type))
        .del("/{id}", with_state(state, handlers::delete_custom_field_type));
    return router;
}

}  // namespace

void mount_routes(http::Router& router, const AppState& state) {
    router.nest("/api/orchestration/entity-types", entity_types_router(state));
    router.nest("/api/orchestration/rows", rows_router(state));
    router.nest("/api/orchestration/custom-field-types", custom_field_types_router(state));
}

}  // namespace orvel_backend::entities
