#include "entities/mount.hpp"

#include "app/mount.hpp"
#include "entities/aggregate_routes.hpp"
#include "entities/custom_field_type_routes.hpp"
#include "entities/entity_type_routes.hpp"
#include "entities/field_migration_routes.hpp"
#include "entities/field_rename_routes.hpp"
#include "entities/row_routes.hpp"
#include "entities/view_routes.hpp"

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
    router.post("/{id}/migrate-field", with_state(state, handlers::migrate_field))
        .post("/{id}/rename-field", with_state(state, handlers::rename_field));
    router.get("/{id}/rows", with_state(state, handlers::list_rows))
        .post("/{id}/rows", with_state(state, handlers::create_row));
    router.get("/{id}/aggregates", with_state(state, routes::aggregates::list_aggregates))
        .post("/{id}/aggregates", with_state(state, routes::aggregates::create_aggregate))
        .get("/{id}/aggregate-values", with_state(state, routes::aggregates::get_aggregate_values))
        .get("/{id}/view-settings", with_state(state, routes::view_settings::get_view_settings))
        .patch("/{id}/view-settings", with_state(state, routes::view_settings::update_view_settings));
    return router;
}

http::Router aggregates_router(const AppState& state) {
    http::Router router;
    router.patch("/{aggregate_id}", with_state(state, routes::aggregates::update_aggregate))
        .del("/{aggregate_id}", with_state(state, routes::aggregates::delete_aggregate));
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

http::Router views_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, handlers::list_views))
        .post("/", with_state(state, handlers::create_view))
        .get("/{id}", with_state(state, handlers::get_view))
        .patch("/{id}", with_state(state, handlers::update_view))
        .del("/{id}", with_state(state, handlers::delete_view));
    return router;
}

http::Router bookmarks_router(const AppState& state) {
    http::Router router;
    router.get("/", with_state(state, handlers::get_bookmark))
        .put("/", with_state(state, handlers::put_bookmark))
        .del("/", with_state(state, handlers::delete_bookmark));
    return router;
}

}  // namespace

void mount_routes(http::Router& router, const AppState& state) {
    router.nest("/api/orchestration/entity-types", entity_types_router(state));
    router.nest("/api/orchestration/aggregates", aggregates_router(state));
    router.nest("/api/orchestration/rows", rows_router(state));
    router.nest("/api/orchestration/custom-field-types", custom_field_types_router(state));
    router.nest("/api/orchestration/views", views_router(state));
    router.nest("/api/orchestration/bookmarks", bookmarks_router(state));
}

}  // namespace orvel_backend::entities
