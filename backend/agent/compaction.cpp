#include "agent/compaction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::compaction {
namespace {

using context_assembly::AssembledContext;
using context_assembly::ContextAssemblyInput;
using llm_core::Message;

constexpr std::string_view kSummarizerInstructions =
    "You are summarizing an agentic conversation between a user and an AI agent that works with the user's "
    "structured data (entity types and rows), files and tools. The summary replaces the older part of the "
    "conversation in the agent's context, so the agent must be able to continue the work from it alone.\n"
    "\n"
    "Write the summary in Markdown with exactly these sections, in this order:\n"
    "\n"
    "## Goal\n"
    "What the user is trying to achieve, in their own terms.\n"
    "\n"
    "## Constraints & Preferences\n"
    "Requirements, limits and preferences the user stated or the work revealed.\n"
    "\n"
    "## Progress\n"
    "What has been done so far, including the tools called and what they returned, and what remains open.\n"
    "\n"
    "## Key Decisions\n"
    "Choices that were made and why, so that they are not revisited.\n"
    "\n"
    "## Entity & Data Context\n"
    "Entity types, rows, fields, files and identifiers (ids, names, paths) the work depends on; copy ids "
    "exactly.\n"
    "\n"
    "## Next Steps\n"
    "What the agent should do next.\n"
    "\n"
    "## Critical Context\n"
    "Anything else that must not be lost: errors met, exact values, open questions.\n"
    "\n"
    "Be concise but complete. Do not invent facts that are not in the transcript. Write only the summary.";

constexpr std::string_view kUserNotesHeading =
    "\n\n# User-provided context (authoritative \u2014 preserve verbatim in your summary):\n\n";

std::uint32_t saturating_add(std::uint32_t left, std::uint32_t right) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    return left > kMax - right ? kMax : left + right;
}

long long as_field(std::uint64_t value) {
    return static_cast<long long>(std::min<std::uint64_t>(value, std::numeric_limits<long long>::max()));
}

std::string describe_stop_reason(const std::optional<std::string>& stop_reason) {
    return stop_reason ? "Some(\"" + *stop_reason + "\")" : "None";
}

// The newest summarised message that is stored: the summary covers up to it.
std::optional<Uuid> anchor_of(const ContextAssemblyInput& input, std::size_t cut) {
    for (std::size_t index = cut; index-- > 0;) {
        if (index < input.message_ids.size() && input.message_ids[index]) return input.message_ids[index];
    }
    return std::nullopt;
}

Result<void> store_summary(const db::Pool& pool, const Uuid& session_id, const std::string& summary,
                           const std::optional<Uuid>& anchor) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE agent_sessions SET pre_summary_text = $2, pre_summary_anchor_message_id = $3, "
        "pre_summary_generated_at = now(), updated_at = now() WHERE session_id = $1",
        session_id, summary, anchor));
    return {};
}

struct StreamedSummary {
    std::string text;
    std::optional<std::string> stop_reason;
    std::size_t text_deltas = 0;
    std::size_t other_events = 0;
};

Result<StreamedSummary> read_summary_stream(llm_core::LlmStream<llm_core::StreamEvent> stream) {
    StreamedSummary streamed;
    while (auto item = stream.next()) {
        if (!item->has_value()) return std::unexpected(AppError::llm(item->error().to_string()));
        const auto& event = **item;
        if (const auto* delta = event.get_if<llm_core::event::TextDelta>()) {
            streamed.text += delta->text;
            ++streamed.text_deltas;
            continue;
        }
        if (const auto* stop = event.get_if<llm_core::event::Stop>())
            streamed.stop_reason = std::string(llm_core::stop_reason_text(stop->reason));
        if (event.get_if<llm_core::event::Done>()) break;
        ++streamed.other_events;
    }
    return streamed;
}

}  // namespace

std::string render_transcript(const std::vector<Message>& messages) {
    std::string transcript;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const auto& message = messages[index];
        if (index > 0) transcript += "\n";
        transcript += fmt::format("--- Message {} ({}) ---\n", index + 1,
                                  message.role == llm_core::Role::Assistant ? "ASSISTANT" : "USER");
        for (const auto& block : message.content) {
            if (const auto* text_block = block.get_if<llm_core::TextBlock>()) {
                transcript += text_block->text;
            } else if (const auto* thinking = block.get_if<llm_core::ThinkingBlock>()) {
                transcript += "[REASONING]\n" + thinking->text;
            } else if (const auto* call = block.get_if<llm_core::ToolUseBlock>()) {
                transcript += "[TOOL_CALL " + call->name + "(" +
                              call->input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                              ")]";
            } else if (const auto* result = block.get_if<llm_core::ToolResultBlock>()) {
                transcript += result->is_error.value_or(false) ? "[TOOL_RESULT_ERROR]\n" : "[TOOL_RESULT]\n";
                transcript += result->content;
            } else {
                continue;  // images and file references carry nothing a summary can use
            }
            transcript += "\n";
        }
    }
    return transcript;
}

std::string summarizer_system_prompt(const std::optional<std::string>& user_notes) {
    std::string prompt(kSummarizerInstructions);
    if (user_notes) {
        auto notes = text::trim(*user_notes);
        if (!notes.empty()) {
            prompt += kUserNotesHeading;
            prompt += notes;
        }
    }
    return prompt;
}

std::size_t compaction_cut(const std::vector<context_assembly::MessageIteration>& iterations) {
    for (std::size_t index = 0; index < iterations.size(); ++index) {
        if (iterations[index]) return index == 0 ? 0 : index - 1;
    }
    return iterations.empty() ? 0 : iterations.size() - 1;
}

Result<std::string> generate_summary(const std::vector<Message>& messages,
                                     const std::optional<std::string>& user_notes,
                                     const SummaryModel& summary_model) {
    auto transcript = render_transcript(messages);
    auto system_prompt = summarizer_system_prompt(user_notes);
    auto user_message = std::string(kSummaryRequestPrefix) + transcript;
    const auto total_chars = system_prompt.size() + user_message.size();
    const auto estimated = context_assembly::estimate_tokens(total_chars);
    log::emit(log::Level::Info, kLogTarget, "summarizer: invoking LLM",
              {log::field("transcript_chars", as_field(transcript.size())),
               log::field("user_message_chars", as_field(user_message.size())),
               log::field("system_prompt_chars", as_field(system_prompt.size())),
               log::field("user_notes_chars", as_field(user_notes ? user_notes->size() : 0)),
               log::field("total_chars", as_field(total_chars)),
               log::field("estimated_tokens", as_field(estimated))});

    llm_core::CompletionRequest request;
    request.system = std::move(system_prompt);
    request.messages.push_back(Message::user_text(std::move(user_message)));
    request.max_tokens = kSummaryMaxTokens;
    request.model = summary_model.model;
    auto streamed = TRY(read_summary_stream(summary_model.provider.stream_conversation(std::move(request))));
    log::emit(log::Level::Info, kLogTarget, "summarizer: stream complete",
              {log::field("text_deltas", as_field(streamed.text_deltas)),
               log::field("other_events", as_field(streamed.other_events)),
               log::field("text_chars", as_field(streamed.text.size())),
               log::field("stop_reason", describe_stop_reason(streamed.stop_reason))});

    if (text::trim(streamed.text).empty()) {
        return std::unexpected(AppError::llm(fmt::format(
            "summarizer returned empty response (sent {} chars / ~{} tokens input across {} messages; "
            "stop_reason={}). Likely cause: input exceeded the model's context window (num_ctx) \u2014 check "
            "the model with `ollama show <model>` and bump num_ctx if needed.",
            total_chars, estimated, messages.size(), describe_stop_reason(streamed.stop_reason))));
    }
    return std::move(streamed.text);
}

AssembledContext compact_context(AssembledContext assembled, ContextAssemblyInput& input,
                                 const Uuid& session_id, const ContextBudget& budget,
                                 const SummaryModel& summary_model, const db::Pool& pool,
                                 const EventSender& send_event) {
    const auto before_tokens = assembled.estimated_tokens;
    if (saturating_add(before_tokens, budget.reserve_tokens) <= budget.context_window) return assembled;

    const auto cut = std::min(compaction_cut(input.message_iterations), input.messages.size());
    if (cut < 2) {
        log::emit(log::Level::Info, kLogTarget, "over budget but nothing compactable (cut < 2)",
                  {log::field("estimated_tokens", as_field(before_tokens)),
                   log::field("context_window", as_field(budget.context_window))});
        return assembled;
    }
    std::vector<Message> compactable(input.messages.begin(),
                                     input.messages.begin() + static_cast<std::ptrdiff_t>(cut));
    std::size_t compactable_chars = 0;
    for (const auto& message : compactable)
        compactable_chars += context_assembly::message_json_chars(message);
    log::emit(log::Level::Info, kLogTarget, "compaction triggered",
              {log::field("estimated_tokens", as_field(before_tokens)),
               log::field("context_window", as_field(budget.context_window)),
               log::field("messages_to_compact", as_field(cut)),
               log::field("chars_to_compact", as_field(compactable_chars))});

    auto summary = generate_summary(compactable, input.user_summary, summary_model);
    if (!summary) {
        log::emit(log::Level::Warn, kLogTarget,
                  "compaction summarization failed, continuing without compacting",
                  {log::field("error", summary.error().fmt())});
        return assembled;
    }

    auto anchor = anchor_of(input, cut);
    if (auto stored = store_summary(pool, session_id, *summary, anchor); !stored) {
        log::emit(log::Level::Warn, kLogTarget,
                  "compaction: failed to persist pre_summary, continuing in-memory only",
                  {log::field("session_id", session_id), log::field("error", stored.error().fmt())});
    }

    // The override map is the one of the first assembly: the conversation has
    // not changed since, so rebuilding it would give the same map.
    input.pre_summary = std::move(*summary);
    input.pre_summary_anchor_message_id = anchor;
    auto reassembled = context_assembly::assemble_context(input);

    events::Compaction event{
        .messages_before = input.messages.size(),
        .messages_after = reassembled.messages_for_llm.size(),
        .estimated_tokens_saved =
            before_tokens > reassembled.estimated_tokens ? before_tokens - reassembled.estimated_tokens : 0,
    };
    log::emit(log::Level::Info, kLogTarget, "compaction complete",
              {log::field("messages_before", as_field(event.messages_before)),
               log::field("messages_after", as_field(event.messages_after)),
               log::field("estimated_tokens_saved", as_field(event.estimated_tokens_saved))});
    if (send_event) send_event(AgentEvent{event});
    return reassembled;
}

}  // namespace orvel_backend::agent::compaction
