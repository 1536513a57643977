#include "conversations/controls_mount.hpp"

#include "app/mount.hpp"
#include "conversations/checklist_edit_routes.hpp"
#include "conversations/context_config_routes.hpp"
#include "conversations/conversation_tools_routes.hpp"
#include "conversations/next_turn_context.hpp"
#include "conversations/path_scope_routes.hpp"
#include "conversations/side_task_routes.hpp"
#include "conversations/turn_control_routes.hpp"

namespace orvel_backend::conversations {

void mount_control_routes(http::Router& router, const AppState& state) {
    namespace agent = routes::agent;
    constexpr std::string_view kConversation = "/api/agent/conversations/{id}";
    auto at = [&](std::string_view rest) { return std::string(kConversation) + std::string(rest); };
    router.post(at("/stop"), lib::with_state(state, agent::stop_conversation))
        .post(at("/interject"), lib::with_state(state, agent::interject))
        .get(at("/next-turn-context"), lib::with_state(state, agent::get_next_turn_context))
        .patch(at("/summary"), lib::with_state(state, agent::patch_summary))
        .post(at("/summary/regenerate"), lib::with_state(state, agent::regenerate_summary))
        .patch(at("/context-config"), lib::with_state(state, agent::patch_context_config))
        .patch(at("/messages/{message_id}/include"), lib::with_state(state, agent::patch_message_include))
        .post(at("/checklist"), lib::with_state(state, agent::create_checklist_item))
        .patch(at("/checklist/{item_id}"), lib::with_state(state, agent::update_checklist_item))
        .patch(at("/tools"), lib::with_state(state, agent::update_conversation_tools))
        .patch(at("/mcp-servers"), lib::with_state(state, agent::update_conversation_mcp_servers))
        .patch(at("/paths"), lib::with_state(state, agent::set_path_scope))
        .post("/api/agent/sessions/spawn-side-task", lib::with_state(state, agent::spawn_side_task));
}

}  // namespace orvel_backend::conversations
