#include "agent/running_turns.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent/agent_session_service.hpp"
#include "agent/recorder.hpp"
#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::running_turns {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::agent::agentic_loop";

std::int64_t clamp64(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

}  // namespace

TurnHandle::~TurnHandle() {
    // The turn thread may drop the last reference itself; it cannot join itself.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}

void TurnHandle::wait() {
    {
        std::unique_lock lock(mutex_);
        finished_cv_.wait(lock, [&] { return is_finished_; });
    }
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TurnHandle::stop_and_wait() {
    {
        std::lock_guard lock(mutex_);
        thread_.request_stop();
    }
    wait();
}

bool TurnHandle::is_finished() const {
    std::lock_guard lock(mutex_);
    return is_finished_;
}

RunningTurns::~RunningTurns() {
    std::vector<std::shared_ptr<TurnHandle>> handles;
    {
        std::lock_guard lock(mutex_);
        for (auto& [session_id, handle] : turns_) handles.push_back(handle);
    }
    for (auto& handle : handles) handle->stop_and_wait();
}

std::shared_ptr<TurnHandle> RunningTurns::start(const Uuid& session_id, agentic_loop::TurnInputs inputs,
                                                EventSink sink, Finaliser finalise) {
    auto handle = std::make_shared<TurnHandle>();
    // Held while the thread starts, so its own removal at the end cannot
    // come before its entry.
    std::lock_guard lock(mutex_);
    turns_[session_id] = handle;
    std::lock_guard handle_lock(handle->mutex_);
    handle->thread_ = std::jthread([this, session_id, self = handle, inputs = std::move(inputs),
                                    sink = std::move(sink),
                                    finalise = std::move(finalise)](std::stop_token stop) mutable {
        auto channel = std::make_shared<agentic_loop::EventChannel>(agentic_loop::kEventChannelCapacity);
        // The forwarder drains the channel to its end, also after a stop, so
        // the events sent before the stop all reach the sink.
        std::jthread forwarder([channel, &sink] {
            while (auto event = channel->receive())
                if (sink) sink(*event);
        });
        inputs.stop = stop;
        inputs.events = agentic_loop::EventSender(channel, stop);
        std::optional<agentic_loop::TurnOutcome> outcome;
        try {
            outcome = agentic_loop::run_turn_owned(std::move(inputs));
        } catch (const std::exception& error) {
            log::emit(log::Level::Error, kLogTarget, "agent turn failed", {log::field("error", error.what())});
        }
        channel->close();
        forwarder.join();
        if (outcome && finalise) finalise(*outcome);
        forget(session_id, self.get());
        {
            std::lock_guard finished_lock(self->mutex_);
            self->is_finished_ = true;
        }
        self->finished_cv_.notify_all();
    });
    return handle;
}

bool RunningTurns::stop(const Uuid& session_id) {
    std::shared_ptr<TurnHandle> handle;
    {
        std::lock_guard lock(mutex_);
        auto found = turns_.find(session_id);
        if (found == turns_.end()) return false;
        handle = found->second;
    }
    handle->stop_and_wait();
    return true;
}

bool RunningTurns::is_running(const Uuid& session_id) const {
    std::lock_guard lock(mutex_);
    return turns_.contains(session_id);
}

void RunningTurns::forget(const Uuid& session_id, const TurnHandle* handle) {
    std::lock_guard lock(mutex_);
    auto found = turns_.find(session_id);
    // A later turn of the session may have replaced this one's entry.
    if (found != turns_.end() && found->second.get() == handle) turns_.erase(found);
}

EventSink chat_event_sink(streams::StreamMap& streams, const Uuid& session_id, const db::Pool& pool) {
    auto pending = std::make_shared<recorder::PendingToolCallStart>();
    return [&streams, session_id, pool, pending](const AgentEvent& event) {
        streams::publish(streams, session_id, event);
        recorder::record_event(pool, session_id, nlohmann::json::parse(event_json(event).dump()), *pending);
    };
}

EventSink channel_event_sink(std::shared_ptr<Channel<AgentEvent>> channel) {
    return [channel = std::move(channel)](const AgentEvent& event) { (void)channel->send(event); };
}

void persist_turn_output(const db::Pool& pool, agentic_loop::TurnOutcome& outcome) {
    auto& state = outcome.state;
    if (!state.session_id) return;
    recorder::persist_turn_messages(pool, *state.session_id, state.history.messages, state.history.message_ids,
                                    outcome.first_new_message);
    const auto& tokens = outcome.turn_tokens;
    if (tokens.input_tokens == 0 && tokens.output_tokens == 0) return;
    auto added = services::agent_session_service::add_token_usage(pool, *state.session_id, clamp64(tokens.input_tokens),
                                                                  clamp64(tokens.output_tokens));
    if (!added)
        log::emit(log::Level::Warn, kLogTarget, "turn token usage not stored",
                  {log::field("session_id", *state.session_id), log::field("error", added.error().message())});
}

}  // namespace orvel_backend::agent::running_turns
