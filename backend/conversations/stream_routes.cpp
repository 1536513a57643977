#include "conversations/stream_routes.hpp"

#include <chrono>
#include <thread>
#include <variant>

#include "agent/agent_event.hpp"
#include "app/auth.hpp"
#include "conversations/request_reading.hpp"
#include "http/sse.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace streams = orvel_backend::agent::streams;
namespace events = orvel_backend::agent::events;

// How long the forwarder waits for an event before it looks whether its
// client is still there.
constexpr auto kClientCheckInterval = std::chrono::seconds(5);

// Moves the subscription's events into the client's stream until the turn's
// stream closes or the client goes away.
void forward_stream_events(streams::Subscription subscription, std::shared_ptr<http::SseStream> client) {
    auto replayed = subscription.history_size();
    std::size_t delivered = 0;
    for (;;) {
        auto next = subscription.next_until(std::chrono::steady_clock::now() + kClientCheckInterval);
        if (next.status == BroadcastWait::TimedOut) {
            if (!client->is_open()) break;
            continue;
        }
        // The lag line is the subscription's; the client goes on with what is left.
        if (next.status == BroadcastWait::Lagged) continue;
        if (next.status != BroadcastWait::Item || !next.value) break;
        const auto& event = **next.value;
        bool is_replay = delivered++ < replayed;
        if (is_replay && std::holds_alternative<events::SubagentModelUsage>(event)) continue;
        if (!client->send({.data = orvel_backend::agent::event_data(event)})) break;
    }
    client->close();
}

}  // namespace

http::Response subscribe_stream(streams::Subscription subscription) {
    auto client = http::SseStream::create();
    std::thread(forward_stream_events, std::move(subscription), client).detach();
    return http::Response::sse(client);
}

Result<http::Response> get_stream(http::Request& request, const AppState& state) {
    auto caller = TRY(auth::request_user(request));
    auto conversation_id = EXTRACT(read_path_id(request));
    TRY(require_own_conversation(state.pool, conversation_id, UserId(caller.user_id)));
    if (!state.agent_streams) return http::Response::empty(204);
    auto subscription = streams::subscribe(*state.agent_streams, conversation_id);
    if (!subscription) return http::Response::empty(204);
    return subscribe_stream(std::move(*subscription));
}

}  // namespace orvel_backend::routes::agent
