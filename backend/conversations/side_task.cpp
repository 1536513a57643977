#include "conversations/side_task.hpp"

#include <nlohmann/json.hpp>

#include "agent/agent_event.hpp"
#include "agent/agent_session_service.hpp"
#include "agent/session_streams.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace events = orvel_backend::agent::events;
constexpr std::string_view kLogTarget = "orvel_backend::agent::side_task";

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80) ++count;
    return count;
}

// Every message, in order: the synthetic context the handler placed and the
// turn's own. Each gets the next ordering key of the child, so the stored
// transcript keeps the turn's order rather than falling back to insert times.
void store_messages(const SideTask& task, const std::vector<llm_core::Message>& messages) {
    std::vector<Uuid> stored;
    for (const auto& message : messages) {
        sessions::NewMessage row{.session_id = task.child_session_id,
                                 .role = std::string(llm_core::role_text(message.role))};
        try {
            row.content = nlohmann::json(message.content);
        } catch (const nlohmann::json::exception&) {
            row.content = nullptr;
        }
        if (auto saved = sessions::save_message(task.pool, row)) stored.push_back(saved->message_id);
    }
    (void)sessions::stamp_message_seqs(task.pool, task.child_session_id, stored);
}

void report_back(const SideTask& task, const std::vector<llm_core::Message>& messages) {
    auto summary = side_task_summary(messages);
    sessions::NewStep step{*task.parent_session_id};
    step.step_type = "side_task_result";
    step.tool_input =
        nlohmann::json{{"child_session_id", task.child_session_id.to_string()}, {"title", task.title}};
    step.content = summary;
    (void)sessions::append_step(task.pool, step);
    if (task.streams)
        orvel_backend::agent::streams::publish(*task.streams, *task.parent_session_id,
                                               orvel_backend::agent::AgentEvent{events::SideTaskCompleted{
                                                   task.child_session_id, std::move(summary)}});
}

}  // namespace

std::string side_task_summary(const std::vector<llm_core::Message>& messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (message->role != llm_core::Role::Assistant) continue;
        std::string joined;
        for (const auto& block : message->content)
            if (const auto* text = std::get_if<llm_core::TextBlock>(&block.value)) joined += text->text + " ";
        std::string_view trimmed = text::trim(joined);
        if (scalar_count(trimmed) <= kSideTaskSummaryCharacters) return std::string(trimmed);
        return std::string(text::first_characters(trimmed, kSideTaskSummaryCharacters)) + "…";
    }
    return {};
}

void run_side_task(SideTask task) {
    log::info(kLogTarget, "side task spawn started session_id={} parent={}",
              task.child_session_id.to_string(),
              task.parent_session_id ? task.parent_session_id->to_string() : std::string("none"));
    sessions::NewStep step{task.child_session_id};
    step.step_type = "user_message";
    step.content = task.prompt;
    (void)sessions::append_step(task.pool, step);

    task.turn.user_text = task.prompt;
    auto outcome = orvel_backend::agent::agentic_loop::run_turn_owned(std::move(task.turn));
    const auto& messages = outcome.state.history.messages;
    store_messages(task, messages);
    (void)sessions::add_token_usage(task.pool, task.child_session_id,
                                    static_cast<std::int64_t>(outcome.state.token_totals.input_tokens),
                                    static_cast<std::int64_t>(outcome.state.token_totals.output_tokens));
    if (task.report_back && task.parent_session_id) report_back(task, messages);
    if (task.keep_state) task.keep_state(task.child_session_id, std::move(outcome.state));
    log::info(kLogTarget, "side task spawn finished session_id={}", task.child_session_id.to_string());
}

}  // namespace orvel_backend::routes::agent
