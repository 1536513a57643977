#include "agent/context_assembly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/record_codec.hpp"
#include "core/text.hpp"

namespace orvel_backend::agent::context_assembly {

MORVEX_ENUM_VALUES(FinalSummaryMode, {Pre, "pre"}, {User, "user"}, {Merged, "merged"}, {Manual, "manual"})

MORVEX_ENUM_VALUES(InclusionReason, {CurrentTurn, "current_turn"}, {DefaultWindow, "default_window"},
                   {UserOverrideInclude, "user_override_include"},
                   {UserOverrideExclude, "user_override_exclude"}, {OutsideWindow, "outside_window"},
                   {CoveredBySummary, "covered_by_summary"}, {PairForced, "pair_forced"},
                   {PinnedSentinel, "pinned_sentinel"})

MORVEX_RECORD_FIELDS(MessageInclusion, required("index", &R::index), optional("message_id", &R::message_id),
                     optional("iteration", &R::iteration), required("included", &R::included),
                     required("reason", &R::reason), required("role", &R::role),
                     required("preview", &R::preview), required("covered_by_summary", &R::covered_by_summary))

namespace {

using llm_core::Message;
using llm_core::ToolResultBlock;
using llm_core::ToolUseBlock;

constexpr std::string_view kEllipsis = "\u2026";

std::optional<std::string> trimmed_slot(const std::optional<std::string>& slot) {
    if (!slot) return std::nullopt;
    auto trimmed = text::trim(*slot);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

template <class T>
const T* at_or_null(const std::vector<T>& list, std::size_t index) {
    return index < list.size() ? &list[index] : nullptr;
}

MessageIteration iteration_at(const ContextAssemblyInput& input, std::size_t index) {
    const auto* iteration = at_or_null(input.message_iterations, index);
    return iteration ? *iteration : std::nullopt;
}

std::optional<Uuid> id_at(const ContextAssemblyInput& input, std::size_t index) {
    const auto* id = at_or_null(input.message_ids, index);
    return id ? *id : std::nullopt;
}

// The current turn begins one message before the first one the running loop
// added (the user message that started it); without such a message only the
// last message counts.
std::size_t current_turn_start(const ContextAssemblyInput& input) {
    const auto count = input.messages.size();
    for (std::size_t index = 0; index < count; ++index) {
        auto iteration = iteration_at(input, index);
        if (iteration && *iteration != 0) return index == 0 ? 0 : index - 1;
    }
    return count == 0 ? 0 : count - 1;
}

std::optional<std::size_t> anchor_index(const ContextAssemblyInput& input) {
    if (!input.pre_summary_anchor_message_id) return std::nullopt;
    for (std::size_t index = 0; index < input.messages.size(); ++index) {
        if (id_at(input, index) == input.pre_summary_anchor_message_id) return index;
    }
    return std::nullopt;
}

struct Decision {
    bool included = false;
    InclusionReason reason = InclusionReason::OutsideWindow;
};

Decision decide_before_turn(const ContextAssemblyInput& input, std::size_t index, std::size_t window_start,
                            std::optional<std::size_t> anchor) {
    auto iteration = iteration_at(input, index);
    if (iteration && *iteration == 0) return {true, InclusionReason::PinnedSentinel};
    if (auto id = id_at(input, index)) {
        auto found = input.message_overrides.find(*id);
        if (found != input.message_overrides.end()) {
            return found->second ? Decision{true, InclusionReason::UserOverrideInclude}
                                 : Decision{false, InclusionReason::UserOverrideExclude};
        }
    }
    // Covered messages stay out even when the summary itself is switched off.
    if (anchor && index <= *anchor && !input.include_pre_cut)
        return {false, InclusionReason::CoveredBySummary};
    if (index < window_start) return {false, InclusionReason::OutsideWindow};
    return {true, InclusionReason::DefaultWindow};
}

// Where each tool-use id is called and answered. One id may in principle be
// reused; every position is kept so that a half finds its nearest partner.
struct PairIndex {
    std::unordered_map<std::string_view, std::vector<std::size_t>> calls;
    std::unordered_map<std::string_view, std::vector<std::size_t>> results;
};

PairIndex index_pairs(const std::vector<Message>& messages) {
    PairIndex pairs;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const auto& message = messages[index];
        for (const auto& block : message.content) {
            if (message.role == llm_core::Role::Assistant) {
                if (const auto* call = block.get_if<ToolUseBlock>()) pairs.calls[call->id].push_back(index);
            } else if (const auto* result = block.get_if<ToolResultBlock>()) {
                pairs.results[result->tool_use_id].push_back(index);
            }
        }
    }
    return pairs;
}

// The nearest result after a call, or the nearest call before a result; a
// partner on the wrong side is still better than none.
std::optional<std::size_t> partner(const std::unordered_map<std::string_view, std::vector<std::size_t>>& map,
                                   std::string_view id, std::size_t position, bool wants_later) {
    auto found = map.find(id);
    if (found == map.end() || found->second.empty()) return std::nullopt;
    const auto& positions = found->second;
    if (wants_later) {
        auto after = std::lower_bound(positions.begin(), positions.end(), position);
        return after != positions.end() ? *after : positions.back();
    }
    auto after = std::upper_bound(positions.begin(), positions.end(), position);
    return after != positions.begin() ? *std::prev(after) : positions.front();
}

// Includes the other half of every tool call and result that is sent, until
// nothing changes: a forced message may carry further calls or results of its
// own, and a chain of any length must close, or the provider refuses the
// request. Each message is queued at most once, so this is linear.
void force_pairs(const std::vector<Message>& messages, std::vector<Decision>& decisions) {
    auto pairs = index_pairs(messages);
    std::vector<std::size_t> queue;
    for (std::size_t index = 0; index < decisions.size(); ++index) {
        if (decisions[index].included) queue.push_back(index);
    }
    auto include = [&](std::optional<std::size_t> target) {
        if (!target || decisions[*target].included) return;
        decisions[*target] = {true, InclusionReason::PairForced};
        queue.push_back(*target);
    };
    while (!queue.empty()) {
        auto index = queue.back();
        queue.pop_back();
        const auto& message = messages[index];
        for (const auto& block : message.content) {
            if (message.role == llm_core::Role::Assistant) {
                if (const auto* call = block.get_if<ToolUseBlock>())
                    include(partner(pairs.results, call->id, index, true));
            } else if (const auto* result = block.get_if<ToolResultBlock>()) {
                include(partner(pairs.calls, result->tool_use_id, index, false));
            }
        }
    }
}

// A call whose result the conversation does not hold at all (a turn that
// broke off) or a result without its call cannot be paired by inclusion; the
// block is left out of the copy sent, since a provider refuses an unpaired
// half. A message left without blocks is not sent.
std::optional<Message> without_orphans(const Message& message,
                                       const std::unordered_set<std::string_view>& sent_calls,
                                       const std::unordered_set<std::string_view>& sent_results) {
    Message copy{message.role, {}};
    copy.content.reserve(message.content.size());
    bool dropped = false;
    for (const auto& block : message.content) {
        const auto* call = block.get_if<ToolUseBlock>();
        const auto* result = block.get_if<ToolResultBlock>();
        bool is_orphan =
            (call && message.role == llm_core::Role::Assistant && !sent_results.contains(call->id)) ||
            (result && message.role == llm_core::Role::User && !sent_calls.contains(result->tool_use_id));
        if (is_orphan) {
            dropped = true;
            continue;
        }
        copy.content.push_back(block);
    }
    if (!dropped) return message;
    if (copy.content.empty()) return std::nullopt;
    return copy;
}

// The byte offset just past the first `limit` Unicode characters, or none
// when the text has no more than that many.
std::optional<std::size_t> offset_after_characters(std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < text.size(); ++offset) {
        // Every byte that is not a continuation byte starts a character.
        if ((static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80) {
            if (characters == limit) return offset;
            ++characters;
        }
    }
    return std::nullopt;
}

std::string compact_json(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace

FinalSummaryMode final_summary_mode_from_text(std::string_view text) {
    if (text == "pre") return FinalSummaryMode::Pre;
    if (text == "user") return FinalSummaryMode::User;
    if (text == "manual") return FinalSummaryMode::Manual;
    return FinalSummaryMode::Merged;
}

std::optional<std::string> resolve_final_summary(const std::optional<std::string>& pre_summary,
                                                 const std::optional<std::string>& user_summary,
                                                 const std::optional<std::string>& manual_summary,
                                                 FinalSummaryMode mode) {
    switch (mode) {
        case FinalSummaryMode::Pre:
            return trimmed_slot(pre_summary);
        case FinalSummaryMode::User:
            return trimmed_slot(user_summary);
        case FinalSummaryMode::Manual:
            return trimmed_slot(manual_summary);
        case FinalSummaryMode::Merged:
            break;
    }
    auto automatic = trimmed_slot(pre_summary);
    auto notes = trimmed_slot(user_summary);
    if (automatic && notes)
        return "## Auto-generated recap\n\n" + *automatic + "\n\n## User-provided notes\n\n" + *notes;
    return automatic ? automatic : notes;
}

std::string message_preview(const Message& message, std::size_t limit) {
    std::string preview;
    for (const auto& block : message.content) {
        if (const auto* text_block = block.get_if<llm_core::TextBlock>()) {
            if (text::trim(text_block->text).empty()) continue;
            preview = text_block->text;
            break;
        }
        if (const auto* call = block.get_if<ToolUseBlock>()) {
            preview = "[tool_use " + call->name + ": " + compact_json(call->input) + "]";
            break;
        }
        if (const auto* result = block.get_if<ToolResultBlock>()) {
            preview = "[tool_result] " + result->content;
            break;
        }
    }
    if (auto cut = offset_after_characters(preview, limit)) {
        preview.resize(*cut);
        preview += kEllipsis;
    }
    return preview;
}

std::vector<std::string> persona_lines(const std::vector<PersonaLine>& personas) {
    std::vector<std::string> lines;
    lines.reserve(personas.size());
    for (const auto& persona : personas) {
        auto line = "`" + persona.name + "`";
        if (!persona.description.empty()) line += " \u2014 " + persona.description;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::uint32_t estimate_tokens(std::uint64_t chars) {
    // chars / 3.5 rounded half away from zero is floor((4 * chars + 7) / 14);
    // an exact half cannot occur for whole characters.
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    if (chars > (std::numeric_limits<std::uint64_t>::max() - 7) / 4) return kMax;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((4 * chars + 7) / 14, kMax));
}

std::size_t message_json_chars(const Message& message) {
    try {
        return llm_core::to_json_text(message).size();
    } catch (const std::exception&) {
        return 0;
    }
}

AssembledContext assemble_context(const ContextAssemblyInput& input) {
    const auto& messages = input.messages;
    const auto count = messages.size();
    const auto turn_start = current_turn_start(input);
    const auto window_start = turn_start - std::min(turn_start, input.default_n);
    const auto anchor = anchor_index(input);

    std::vector<Decision> decisions(count);
    for (std::size_t index = 0; index < count; ++index) {
        decisions[index] = index >= turn_start ? Decision{true, InclusionReason::CurrentTurn}
                                               : decide_before_turn(input, index, window_start, anchor);
    }
    force_pairs(messages, decisions);

    AssembledContext context;
    context.final_summary_mode = input.final_summary_mode;
    context.final_summary = resolve_final_summary(input.pre_summary, input.user_summary,
                                                  input.final_summary_manual, input.final_summary_mode);
    const bool sends_summary = input.include_summary && context.final_summary.has_value();

    std::unordered_set<std::string_view> sent_calls;
    std::unordered_set<std::string_view> sent_results;
    for (std::size_t index = 0; index < count; ++index) {
        if (!decisions[index].included) continue;
        for (const auto& block : messages[index].content) {
            if (const auto* call = block.get_if<ToolUseBlock>();
                call && messages[index].role == llm_core::Role::Assistant)
                sent_calls.insert(call->id);
            if (const auto* result = block.get_if<ToolResultBlock>();
                result && messages[index].role == llm_core::Role::User)
                sent_results.insert(result->tool_use_id);
        }
    }

    context.messages_for_llm.reserve(count + 1);
    context.message_iterations.reserve(count + 1);
    if (sends_summary) {
        context.messages_for_llm.push_back(
            Message::user_text(std::string(kSummaryMessagePrefix) + *context.final_summary));
        context.message_iterations.push_back(std::nullopt);
    }
    context.inclusions.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const auto& message = messages[index];
        if (decisions[index].included) {
            if (auto sent = without_orphans(message, sent_calls, sent_results)) {
                context.messages_for_llm.push_back(std::move(*sent));
                context.message_iterations.push_back(iteration_at(input, index));
            }
        }
        context.inclusions.push_back({
            .index = index,
            .message_id = id_at(input, index),
            .iteration = iteration_at(input, index),
            .included = decisions[index].included,
            .reason = decisions[index].reason,
            .role = std::string(llm_core::role_text(message.role)),
            .preview = message_preview(message, kPreviewLimit),
            .covered_by_summary = anchor.has_value() && index <= *anchor,
        });
    }

    std::uint64_t message_chars = 0;
    for (const auto& message : context.messages_for_llm) message_chars += message_json_chars(message);
    context.system_prompt_tokens = estimate_tokens(input.system_prompt ? input.system_prompt->size() : 0);
    context.tools_tokens = estimate_tokens(input.tools_chars);
    context.messages_tokens = estimate_tokens(message_chars);
    context.summary_tokens = sends_summary ? estimate_tokens(context.final_summary->size()) : 0;
    std::uint64_t total =
        std::uint64_t{context.system_prompt_tokens} + context.tools_tokens + context.messages_tokens;
    context.estimated_tokens =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
    return context;
}

}  // namespace orvel_backend::agent::context_assembly
