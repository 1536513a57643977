#include "app/mount.hpp"
#include "conversations/controls_mount.hpp"
#include "conversations/conversation_routes.hpp"
#include "conversations/mount.hpp"
#include "conversations/recorded_workflow_routes.hpp"
#include "conversations/send_message.hpp"
#include "conversations/stream_routes.hpp"

namespace orvel_backend::conversations {

void mount_routes(http::Router& router, const AppState& state) {
    namespace agent = routes::agent;
    router.post("/api/agent/conversations", lib::with_state(state, agent::create_conversation))
        .patch("/api/agent/conversations/{id}/model", lib::with_state(state, agent::update_conversation_model))
        .patch("/api/agent/conversations/{id}/scope", lib::with_state(state, agent::set_scope_mode))
        .post("/api/agent/conversations/{id}/extend-scope", lib::with_state(state, agent::extend_scope))
        .post("/api/agent/conversations/{id}/message", lib::with_state(state, agent::send_message))
        .get("/api/agent/conversations/{id}/stream", lib::with_state(state, agent::get_stream));
    mount_control_routes(router, state);
    agent::mount_workflow_and_launcher_routes(router, state);
}

}  // namespace orvel_backend::conversations
