#include "app/mount.hpp"
#include "conversations/controls_mount.hpp"
#include "conversations/conversation_reading_routes.hpp"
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
    router.get("/api/agent/conversations", lib::with_state(state, agent::list_conversations))
        .get("/api/agent/conversations/{id}", lib::with_state(state, agent::get_conversation))
        .patch("/api/agent/conversations/{id}", lib::with_state(state, agent::update_conversation))
        .del("/api/agent/conversations/{id}", lib::with_state(state, agent::delete_conversation))
        .get("/api/agent/conversations/{id}/steps", lib::with_state(state, agent::list_steps))
        .post("/api/agent/conversations/preview", lib::with_state(state, agent::preview_conversation))
        .get("/api/agent/conversations/{id}/message-hits", lib::with_state(state, agent::search_message_hits))
        .get("/api/agent/conversations/{id}/snapshots", lib::with_state(state, agent::list_context_snapshots))
        .get("/api/agent/conversations/{id}/snapshots/{snapshot_id}",
             lib::with_state(state, agent::get_context_snapshot))
        .get("/api/agent/conversations/{id}/snapshots/{snapshot_id}/tools",
             lib::with_state(state, agent::get_context_snapshot_tools))
        .get("/api/agent/conversations/{id}/tool-result-blob/{ref_id}",
             lib::with_state(state, agent::get_tool_result_blob))
        .get("/api/agent/conversations/{id}/cost", lib::with_state(state, agent::get_conversation_cost))
        .get("/api/agent/conversations/{id}/workers", lib::with_state(state, agent::list_workers))
        .get("/api/agent/conversations/{id}/checklist", lib::with_state(state, agent::list_checklist))
        .del("/api/agent/conversations/{id}/checklist/{item_id}",
             lib::with_state(state, agent::delete_checklist_item))
        .get("/api/agent/tools/catalog", lib::with_state(state, agent::get_tool_catalog));
}

}  // namespace orvel_backend::conversations
