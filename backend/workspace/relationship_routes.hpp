#pragma once

// Relationships and row links under /api/orchestration/relationships, and
// the relationships and link counts and pairs of one entity type under
// /api/orchestration/entity-types/{id}.

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::orchestration {

http::Router relationships_router(const AppState& state);
// The routes under /api/orchestration/entity-types that read relationships.
http::Router entity_type_links_router(const AppState& state);

}  // namespace orvel_backend::routes::orchestration
