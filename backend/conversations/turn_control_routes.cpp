#include "conversations/turn_control_routes.hpp"

#include "agent/agent_session_service.hpp"
#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "app/auth.hpp"
#include "conversations/conversation_records.hpp"
#include "conversations/request_reading.hpp"
#include "conversations/turn_runner.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "processes/process_gate.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace streams = orvel_backend::agent::streams;
namespace events = orvel_backend::agent::events;

constexpr std::string_view kInterjectTarget = "orvel_backend::agent::interject";

}  // namespace

Result<http::Response> stop_conversation(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    TRY(require_own_conversation(state.pool, conversation_id, UserId(caller.user_id)));
    // The loop ends at its next check of the stop token (the model stream
    // is aborted at once) and its finaliser stores the reply so far; the
    // turn's runner then closes the stream, which ends every follower.
    // A turn still waiting for its slot at the process gate is stopped there,
    // so it never starts and no continuation turn follows a stopped one.
    if (state.process_gate) state.process_gate->running_turns().stop_session(conversation_id);
    if (state.running_turns) state.running_turns->stop(conversation_id);
    return http::Response::empty(204);
}

Result<http::Response> interject(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    auto body = EXTRACT(read_body<models::InterjectRequest>(request));
    TRY(require_own_conversation(state.pool, conversation_id, UserId(caller.user_id)));

    auto text = std::string(text::trim(body.text));
    if (text.empty()) return http::Response::text(400, std::string(kInterjectionEmpty));
    auto channel = interjection_channel(conversation_id);
    if (!channel) return http::Response::text(409, std::string(kNoRunningTurn));

    auto stored = TRY(sessions::save_interjection(state.pool, conversation_id, text));
    // A turn that ended meanwhile has closed its channel; the row stays
    // queued and the end-of-turn pass of the next turn delivers it.
    if (!channel->try_send(stored.message_id))
        log::emit(
            log::Level::Warn, kInterjectTarget,
            "interjection channel send failed; relying on undelivered-row recovery",
            {log::field("message_id", stored.message_id.to_string()), log::field("error", "channel closed")});
    if (state.agent_streams)
        streams::publish(*state.agent_streams, conversation_id,
                         events::InterjectionQueued{stored.message_id, text});
    return json_response(models::InterjectResponse{.message_id = stored.message_id});
}

}  // namespace orvel_backend::routes::agent
