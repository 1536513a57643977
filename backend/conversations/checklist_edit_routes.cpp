#include "conversations/checklist_edit_routes.hpp"

#include <algorithm>

#include "agent/checklist_service.hpp"
#include "agent/session_streams.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/request_reading.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace checklist = services::checklist_service;
namespace streams = orvel_backend::agent::streams;
namespace events = orvel_backend::agent::events;

void announce_checklist_change(const AppState& state, const Uuid& conversation_id) {
    if (state.agent_streams)
        streams::publish(*state.agent_streams, conversation_id, events::ChecklistChanged{});
}

}  // namespace

Result<http::Response> create_checklist_item(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::CreateChecklistItemRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, UserId(caller.user_id)));
    // The service trims and checks the text, then counts, places and inserts
    // in one transaction.
    auto item = TRY(checklist::add_item(state.pool, conversation_id, body.text, body.after_id, std::nullopt));
    announce_checklist_change(state, conversation_id);
    return json_response(item);
}

Result<http::Response> update_checklist_item(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto item_id = EXTRACT(read_path_id(request, "item_id"));
    auto body = EXTRACT(read_body<models::UpdateChecklistItemRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, UserId(caller.user_id)));
    if (!body.text && !body.position)
        return std::unexpected(AppError::bad_request(std::string(kChecklistPatchEmpty)));

    std::optional<models::ChecklistItem> item;
    // The text change is stored on its own, so a failed move keeps it.
    if (body.text) item = TRY(checklist::update_item_text(state.pool, conversation_id, item_id, *body.text));
    if (body.position) item = TRY(checklist::move_item(state.pool, conversation_id, item_id, *body.position));
    announce_checklist_change(state, conversation_id);
    return json_response(*item);
}

}  // namespace orvel_backend::routes::agent
