#include "workspace/mount.hpp"

#include "workspace/blueprint_routes.hpp"
#include "workspace/group_routes.hpp"
#include "workspace/relationship_routes.hpp"
#include "workspace/seed_routes.hpp"
#include "workspace/template_routes.hpp"

namespace orvel_backend::workspace {

namespace handlers = routes::orchestration;

void mount_routes(http::Router& router, const AppState& state) {
    router.nest("/api/orchestration/templates", handlers::prompt_templates_router(state));
    router.nest("/api/orchestration/file-templates", handlers::file_templates_router(state));
    router.nest("/api/orchestration/groups", handlers::groups_router(state));
    router.nest("/api/orchestration/groups", handlers::group_blueprint_router(state));
    router.nest("/api/orchestration/blueprints", handlers::blueprints_router(state));
    router.nest("/api/snapshots", routes::snapshots::seed_import_router(state));
    router.nest("/api/orchestration/relationships", handlers::relationships_router(state));
    // Beside the entity type routes of the entities area, under the same prefix.
    router.nest("/api/orchestration/entity-types", handlers::entity_type_links_router(state));
}

}  // namespace orvel_backend::workspace
