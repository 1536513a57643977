#include "agent/agent_defaults_routes.hpp"
#include "agent/mount.hpp"
#include "agent/tool_preset_routes.hpp"
#include "app/mount.hpp"

namespace orvel_backend::agent {
namespace {

void mount_tool_preset_routes(http::Router& router, const AppState& state) {
    namespace presets = routes::tool_presets;
    namespace bindings = routes::tool_preset_bindings;
    router.get("/api/agent/tool-presets", lib::with_state(state, presets::list_tool_presets))
        .post("/api/agent/tool-presets", lib::with_state(state, presets::create_tool_preset))
        .get("/api/agent/tool-presets/{id}", lib::with_state(state, presets::get_tool_preset))
        .patch("/api/agent/tool-presets/{id}", lib::with_state(state, presets::update_tool_preset))
        .del("/api/agent/tool-presets/{id}", lib::with_state(state, presets::delete_tool_preset))
        .get("/api/agent/tool-preset-templates", lib::with_state(state, presets::list_tool_preset_templates))
        .get("/api/agent/tool-preset-bindings", lib::with_state(state, bindings::list_tool_preset_bindings))
        .post("/api/agent/tool-preset-bindings", lib::with_state(state, bindings::create_tool_preset_binding))
        .patch("/api/agent/tool-preset-bindings/{id}",
               lib::with_state(state, bindings::update_tool_preset_binding))
        .del("/api/agent/tool-preset-bindings/{id}",
             lib::with_state(state, bindings::delete_tool_preset_binding));
}

}  // namespace

void mount_routes(http::Router& router, const AppState& state) {
    router.get("/api/settings/agent-defaults", lib::with_state(state, routes::agent::get_agent_defaults))
        .put("/api/settings/agent-defaults", lib::with_state(state, routes::agent::put_agent_defaults));
    mount_tool_preset_routes(router, state);
}

}  // namespace orvel_backend::agent
