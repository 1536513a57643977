#include "agent/agent_defaults_routes.hpp"
#include "agent/mount.hpp"
#include "app/mount.hpp"

namespace orvel_backend::agent {

void mount_routes(http::Router& router, const AppState& state) {
    router.get("/api/settings/agent-defaults", lib::with_state(state, routes::agent::get_agent_defaults))
        .put("/api/settings/agent-defaults", lib::with_state(state, routes::agent::put_agent_defaults));
}

}  // namespace orvel_backend::agent
