#include "conversations/turn_runner.hpp"

#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "agent/agent_session_service.hpp"
#include "agent/recorder.hpp"
#include "agent/running_turns.hpp"
#include "conversations/conversation_title.hpp"
#include "core/log.hpp"
#include "db/pool.hpp"
#include "llm_core/message.hpp"
#include "processes/process_gate.hpp"
#include "processes/running_turns.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace running_turns = orvel_backend::agent::running_turns;
namespace streams = orvel_backend::agent::streams;
namespace events = orvel_backend::agent::events;
namespace recorder = orvel_backend::agent::recorder;
using orvel_backend::agent::AgentEvent;

constexpr std::string_view kLogTarget = "orvel_backend::routes::agent";
constexpr std::string_view kInterjectTarget = "orvel_backend::agent::interject";
constexpr std::string_view kWorkflowTarget = "orvel_backend::agent::workflow";

// The interjection channels of running turns, by conversation.
struct InterjectionRegistry {
    std::mutex mutex;
    std::unordered_map<Uuid, std::shared_ptr<agentic_loop::InterjectionChannel>> channels;
};

InterjectionRegistry& interjection_registry() {
    static InterjectionRegistry registry;
    return registry;
}

void register_interjections(const Uuid& conversation_id,
                            std::shared_ptr<agentic_loop::InterjectionChannel> channel) {
    auto& registry = interjection_registry();
    std::lock_guard lock(registry.mutex);
    registry.channels[conversation_id] = std::move(channel);
}

void forget_interjections(const Uuid& conversation_id, const agentic_loop::InterjectionChannel* channel) {
    auto& registry = interjection_registry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.channels.find(conversation_id);
    // A later message's runner may have registered its own channel.
    if (found != registry.channels.end() && found->second.get() == channel) registry.channels.erase(found);
}

nlohmann::json content_json(const std::vector<llm_core::ContentBlock>& blocks) {
    auto content = nlohmann::json::array();
    for (const auto& block : blocks) {
        nlohmann::json value;
        llm_core::to_json(value, block);
        content.push_back(std::move(value));
    }
    return content;
}

// The user's message, its step (with what it pinned) and the title of a
// conversation that has none. Answers the stored message's id.
std::optional<Uuid> record_user_message(const db::Pool& pool, const ChatTurn& turn) {
    auto session = turn.conversation_id.to_string();
    auto step = sessions::append_step(
        pool, {.session_id = turn.conversation_id, .step_type = "user_message", .content = turn.message});
    if (!step) {
        log::error(kLogTarget, "STEP_RECORD_FAIL user_message session={} err={}", session,
                   step.error().fmt());
    } else if (turn.pinned_references) {
        auto attached = [&]() -> Result<void> {
            auto connection = TRY(pool.acquire());
            TRY(connection->execute("UPDATE agent_steps SET pinned_references = $2 WHERE step_id = $1",
                                    step->step_id, *turn.pinned_references));
            return {};
        }();
        if (!attached)
            log::warn(kLogTarget, "STEP_ATTACH_REFS_FAIL session={} step={} err={}", session,
                      step->step_id.to_string(), attached.error().fmt());
    }
    auto content = content_json({llm_core::ContentBlock(llm_core::TextBlock{turn.message})});
    auto saved = sessions::save_message(
        pool, {.session_id = turn.conversation_id, .role = "user", .content = content});
    auto titled = [&]() -> Result<void> {
        auto connection = TRY(pool.acquire());
        auto row = TRY(
            connection->query_opt("SELECT title FROM agent_sessions WHERE session_id = $1 AND user_id = $2",
                                  turn.conversation_id, turn.owner));
        if (!row) return {};
        auto title = TRY(row->opt_text("title"));
        if (title && !title->empty()) return {};
        TRY(connection->execute(
            "UPDATE agent_sessions SET title = $3, updated_at = now() WHERE session_id = $1 AND user_id = $2",
            turn.conversation_id, turn.owner, derive_conversation_title(turn.message)));
        return {};
    }();
    (void)titled;  // a conversation left without a title is no failure of the turn
    if (!saved) return std::nullopt;
    return saved->message_id;
}

// Gives the stored messages from `first` on the session's next ordering keys,
// in transcript order, so an interjection stands where the loop placed it.
void stamp_order(const db::Pool& pool, const Uuid& conversation_id, const agentic_loop::HistoryView& history,
                 std::size_t first) {
    std::vector<Uuid> ids;
    for (std::size_t index = first; index < history.message_ids.size(); ++index)
        if (history.message_ids[index]) ids.push_back(*history.message_ids[index]);
    if (ids.empty()) return;
    auto stamped = sessions::stamp_message_seqs(pool, conversation_id, ids);
    if (!stamped)
        log::error(
            kLogTarget,
            "max_message_seq failed for session={}: {} — leaving turn rows unsequenced (will fall back to "
            "created_at order)",
            conversation_id.to_string(), stamped.error().fmt());
}

// Interjections waiting now, appended as user messages of the next turn.
std::size_t deliver_waiting_interjections(const db::Pool& pool, agentic_loop::InterjectionChannel& channel,
                                          agentic_loop::TurnState& state,
                                          const running_turns::EventSink& sink) {
    std::size_t taken = 0;
    while (auto message_id = channel.try_receive()) {
        ++taken;
        auto id = message_id->to_string();
        auto row = sessions::fetch_interjection_by_id(pool, *message_id);
        if (!row) {
            log::emit(log::Level::Warn, kInterjectTarget, "auto-continuation: fetch failed; skipping",
                      {log::field("message_id", id), log::field("error", row.error().fmt())});
            continue;
        }
        if (!*row) {
            log::emit(log::Level::Warn, kInterjectTarget,
                      "auto-continuation: interjection row missing in DB; skipping",
                      {log::field("message_id", id)});
            continue;
        }
        auto blocks = llm_core::read_content_blocks((*row)->content);
        llm_core::Message message{llm_core::Role::User,
                                  blocks ? std::move(*blocks) : std::vector<llm_core::ContentBlock>{}};
        state.history.push_block(std::move(message), std::nullopt, *message_id);
        (void)sessions::mark_interjection_delivered(pool, *message_id, 0);
        sink(AgentEvent(events::InterjectionDelivered{*message_id, 0}));
    }
    return taken;
}

class ChatTurnRunner {
public:
    ChatTurnRunner(const AppState& state, ChatTurn turn)
        : pool_(state.pool),
          streams_(state.agent_streams),
          turns_(state.running_turns),
          gate_(state.process_gate),
          turn_(std::move(turn)) {}

    void run() {
        auto& stop = stop_;
        std::optional<services::process_gate::RunningTurns::Registration> registration;
        std::optional<services::process_gate::GatePermit> permit;
        if (!turn_.process_id.is_nil() && gate_) {
            registration.emplace(gate_->running_turns().add(turn_.process_id, turn_.conversation_id, stop));
            auto acquired = gate_->acquire(pool_, turn_.process_id, stop.get_token());
            if (acquired)
                permit.emplace(std::move(*acquired));
            else
                log::warn(kLogTarget, "ProcessGate acquire failed for conversation {}: {}",
                          turn_.conversation_id.to_string(), acquired.error().fmt());
        }
        // A stop of the process (the processes panel) reaches the loop too.
        std::stop_callback on_stop(stop.get_token(), [this] { stop_current(); });

        auto sink = event_sink();
        auto& state = turn_.inputs.state;
        std::size_t first = state.history.size();
        if (!turn_.auto_continue && !stop.stop_requested()) {
            auto message_id = record_user_message(pool_, turn_);
            // The loop gets no user text of its own: the message is already
            // stored, and its id keeps the post-turn pass from storing it twice.
            state.history.push_block(llm_core::Message::user_text(turn_.message), std::nullopt, message_id);
        }
        auto interjections = std::make_shared<agentic_loop::InterjectionChannel>();
        register_interjections(turn_.conversation_id, interjections);

        bool is_stopped = stop.stop_requested();
        for (std::size_t continuation = 0; !is_stopped; ++continuation) {
            auto outcome = run_one_turn(interjections, sink);
            if (!outcome) break;
            state = std::move(outcome->state);
            stamp_order(pool_, turn_.conversation_id, state.history, first);
            first = state.history.size();
            is_stopped = outcome->was_stopped || stop.stop_requested();
            if (is_stopped || last_stop_reason() != "end_turn") break;
            if (continuation + 1 > kMaxContinuationTurns) {
                log::emit(log::Level::Info, kInterjectTarget,
                          "auto-continuation cap (3) reached; pending Interjections left as undelivered",
                          {log::field("conversation_id", turn_.conversation_id.to_string())});
                break;
            }
            // Interjections the loop took during the turn already have their
            // place; those still waiting open a further turn.
            auto before = state.history.size();
            if (deliver_waiting_interjections(pool_, *interjections, state, sink) == 0) break;
            first = before;
        }

        forget_interjections(turn_.conversation_id, interjections.get());
        interjections->close();
        // The permit records the process as done: a turn ends normally even
        // when stopped, its output kept.
        permit.reset();
        // Everything is stored now: the followers' streams may end.
        if (streams_) streams_->remove_if_current(turn_.conversation_id, turn_.stream_token);
        if (turn_.stream) turn_.stream->close();
    }

private:
    // Each event is recorded as steps and published to this message's own
    // stream (not to whatever stream the conversation has now): a later
    // message's turn has a stream of its own, and the two never mix.
    running_turns::EventSink event_sink() {
        auto pending = std::make_shared<recorder::PendingToolCallStart>();
        return [this, stream = turn_.stream, pending, pool = pool_,
                session = turn_.conversation_id](const AgentEvent& event) {
            if (const auto* done = std::get_if<events::Done>(&event)) {
                std::lock_guard lock(mutex_);
                last_stop_reason_ = done->last_stop_reason.value_or("");
            }
            recorder::record_event(pool, session,
                                   nlohmann::json::parse(orvel_backend::agent::event_json(event).dump()),
                                   *pending);
            if (stream) stream->publish(event);
        };
    }

    std::optional<agentic_loop::TurnOutcome> run_one_turn(
        const std::shared_ptr<agentic_loop::InterjectionChannel>& interjections,
        const running_turns::EventSink& sink) {
        {
            std::lock_guard lock(mutex_);
            last_stop_reason_.clear();
        }
        auto state = std::move(turn_.inputs.state);
        auto inputs = turn_.inputs;  // a fresh copy of configuration and hooks per turn
        inputs.state = std::move(state);
        inputs.user_text = std::nullopt;
        inputs.interjections = interjections;
        auto finished = std::make_shared<std::optional<agentic_loop::TurnOutcome>>();
        auto pool = pool_;
        auto handle = turns_->start(turn_.conversation_id, std::move(inputs), sink,
                                    [pool, finished](agentic_loop::TurnOutcome& outcome) {
                                        running_turns::persist_turn_output(pool, outcome);
                                        *finished = std::move(outcome);
                                    });
        {
            std::lock_guard lock(mutex_);
            current_ = handle;
        }
        // A stop that came before the handle was known to the stop callback.
        if (stop_.stop_requested()) handle->stop_and_wait();
        handle->wait();
        {
            std::lock_guard lock(mutex_);
            current_.reset();
        }
        return std::move(*finished);
    }

    void stop_current() {
        std::shared_ptr<running_turns::TurnHandle> handle;
        {
            std::lock_guard lock(mutex_);
            handle = current_;
        }
        if (handle) handle->stop_and_wait();
    }

    std::string last_stop_reason() {
        std::lock_guard lock(mutex_);
        return last_stop_reason_;
    }

    db::Pool pool_;
    std::shared_ptr<streams::StreamMap> streams_;
    std::shared_ptr<running_turns::RunningTurns> turns_;
    std::shared_ptr<services::process_gate::ProcessGate> gate_;
    ChatTurn turn_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::shared_ptr<running_turns::TurnHandle> current_;
    std::string last_stop_reason_;
};

}  // namespace

void start_chat_turn(const AppState& state, ChatTurn turn) {
    auto runner = std::make_shared<ChatTurnRunner>(state, std::move(turn));
    std::thread([runner] { runner->run(); }).detach();
}

std::shared_ptr<agentic_loop::InterjectionChannel> interjection_channel(const Uuid& conversation_id) {
    auto& registry = interjection_registry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.channels.find(conversation_id);
    return found == registry.channels.end() ? nullptr : found->second;
}

void start_workflow_spawn(const AppState& state, WorkflowSpawn spawn,
                          std::function<void(agentic_loop::TurnState)> on_finished) {
    std::thread([pool = state.pool, spawn = std::move(spawn),
                 on_finished = std::move(on_finished)]() mutable {
        auto session = spawn.session_id.to_string();
        log::emit(log::Level::Info, kWorkflowTarget, "workflow spawn started",
                  {log::field("session_id", session)});
        (void)sessions::append_step(
            pool, {.session_id = spawn.session_id, .step_type = "user_message", .content = spawn.message});
        auto content = content_json({llm_core::ContentBlock(llm_core::TextBlock{spawn.message})});
        auto saved = sessions::save_message(
            pool, {.session_id = spawn.session_id, .role = "user", .content = content});
        auto& inputs = spawn.inputs;
        inputs.state.history.push_block(llm_core::Message::user_text(spawn.message), std::nullopt,
                                        saved ? std::optional(saved->message_id) : std::nullopt);
        auto before = inputs.state.history.size();
        inputs.user_text = std::nullopt;
        inputs.interjections = nullptr;
        inputs.events = {};  // nobody follows a workflow's turn: its events are dropped
        auto outcome = agentic_loop::run_turn_owned(std::move(inputs));
        log::emit(log::Level::Info, kWorkflowTarget, "workflow spawn finished run_turn_owned",
                  {log::field("session_id", session), log::field("msg_count_before", before),
                   log::field("msg_count_after", outcome.state.history.size())});
        running_turns::persist_turn_output(pool, outcome);
        if (on_finished) on_finished(std::move(outcome.state));
    }).detach();
}

}  // namespace orvel_backend::routes::agent
