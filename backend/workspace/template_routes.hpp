#pragma once

// Prompt templates under /api/orchestration/templates and file templates
// under /api/orchestration/file-templates: list ({"data": [...]} by name),
// create (201), read, change, delete (204).

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace orvel_backend::routes::orchestration {

http::Router prompt_templates_router(const AppState& state);
http::Router file_templates_router(const AppState& state);

}  // namespace orvel_backend::routes::orchestration
