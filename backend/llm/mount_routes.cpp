#include "app/mount.hpp"
#include "llm/agent_settings_routes.hpp"
#include "llm/llm_settings_routes.hpp"
#include "llm/local_provider_routes.hpp"
#include "llm/model_registry_routes.hpp"
#include "llm/mount.hpp"

namespace orvel_backend::llm {

void mount_routes(http::Router& router, const AppState& state) {
    using lib::with_state;
    router.get("/api/settings/llm", with_state(state, routes::llm_settings::get_llm_settings));
    router.patch("/api/settings/llm", with_state(state, routes::llm_settings::patch_llm_settings));
    router.del("/api/settings/llm/{provider}", with_state(state, routes::llm_settings::delete_provider_key));
    router.get("/api/settings/llm/command-allowlist", with_state(state, routes::llm_settings::get_command_allowlist))
        .put("/api/settings/llm/command-allowlist", with_state(state, routes::llm_settings::put_command_allowlist))
        .get("/api/settings/llm/command-denylist", with_state(state, routes::llm_settings::get_command_denylist))
        .put("/api/settings/llm/command-denylist", with_state(state, routes::llm_settings::put_command_denylist))
        .get("/api/settings/llm/agent-shell", with_state(state, routes::llm_settings::get_agent_shell))
        .put("/api/settings/llm/agent-shell", with_state(state, routes::llm_settings::put_agent_shell))
        .get("/api/settings/llm/project-roots", with_state(state, routes::llm_settings::get_project_roots))
        .put("/api/settings/llm/project-roots", with_state(state, routes::llm_settings::put_project_roots))
        .get("/api/settings/llm/project-roots/configs", with_state(state, routes::llm_settings::get_project_configs))
        .post("/api/settings/llm/project-roots/confirm-config",
              with_state(state, routes::llm_settings::confirm_project_config));
    router.get("/api/settings/extraction", with_state(state, routes::extract::get_extraction_settings))
        .patch("/api/settings/extraction", with_state(state, routes::extract::patch_extraction_settings));
    {
        namespace local = routes::llm_local_providers;
        router.get("/api/llm/local-providers", with_state(state, local::list_local_providers))
            .post("/api/llm/local-providers", with_state(state, local::create_local_provider));
        router.put("/api/llm/local-providers/active", with_state(state, local::set_active_local_provider));
        router.put("/api/llm/local-providers/use-local", with_state(state, local::set_use_local));
        router.get("/api/llm/local-providers/{id}", with_state(state, local::get_local_provider))
            .patch("/api/llm/local-providers/{id}", with_state(state, local::update_local_provider))
            .del("/api/llm/local-providers/{id}", with_state(state, local::delete_local_provider));
    }
    {
        namespace registry = routes::model_registry;
        router.get("/api/settings/models", with_state(state, registry::list_models))
            .put("/api/settings/models", with_state(state, registry::upsert_model));
        router.post("/api/settings/models/import", with_state(state, registry::import_models));
        router.del("/api/settings/models/{id}", with_state(state, registry::delete_model));
    }
}

}  // namespace orvel_backend::llm
