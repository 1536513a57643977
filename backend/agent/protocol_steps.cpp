#include "agent/protocol_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"

namespace orvel_backend::agent::protocol_steps {

namespace {

using nlohmann::json;

constexpr std::string_view kAnswerRestatement =
    "When the user answers, call submit_protocol_answer with a SELF-CONTAINED restatement of their reply "
    "\u2014 "
    "not the raw text. The stored answer is later displayed next to the prompt above with no surrounding "
    "chat "
    "context, so it must make sense on its own. If you offered choices, examples, or propositions the user "
    "is "
    "responding to, bake the relevant ones into the answer (e.g. instead of \"all of them make sense\", "
    "write "
    "\"User accepts all proposed chunks: invest-at-all, position size, entry timing, thesis, downsides, hold "
    "horizon\"). Preserve the user's intent and any specifics they added; do not editorialize or add "
    "information the user didn't give. For yes/no, scale, and similarly self-evident types, the canonical "
    "answer is already self-contained \u2014 pass it as-is.";

struct KindText {
    std::string_view lead_in;
    std::string_view closing;
};

KindText kind_text(ProtocolStepKind kind) {
    switch (kind) {
        case ProtocolStepKind::UserInput:
            return {"\nAsk the user, word-for-word, in your reply (do not paraphrase, no preamble):\n\n",
                    kAnswerRestatement};
        case ProtocolStepKind::InternalReasoning:
            return {
                "\nThis is an INTERNAL reasoning step \u2014 do NOT address the user. Reason through the "
                "prompt "
                "below yourself and produce the answer:\n\n",
                "When you have reasoned out an answer, call submit_protocol_answer({\"answer\": <your own "
                "reasoned answer matching the expected type>}). Do not ask the user this question."};
        case ProtocolStepKind::ExpectedOutput:
            return {
                "\nThis step expects a DELIVERABLE from you \u2014 do NOT ask the user. Produce the output "
                "requested below:\n\n",
                "When you have produced the deliverable, call submit_protocol_answer({\"answer\": <your "
                "deliverable matching the expected type>}). Do not relay this prompt to the user."};
        case ProtocolStepKind::ForEach:
            return {
                "\nThis is a ForEach step \u2014 the runner is iterating a child protocol over a list. You "
                "should not see this directly; if you do, treat the prompt as authoritative and answer "
                "it.\n\n",
                "Call submit_protocol_answer({\"answer\": <answer matching the expected type>})."};
    }
    return {};
}

std::int64_t scale_min(const std::optional<std::int16_t>& value) {
    return value ? *value : kDefaultScaleMin;
}
std::int64_t scale_max(const std::optional<std::int16_t>& value) {
    return value ? *value : kDefaultScaleMax;
}

std::string block_type_text(ProtocolPromptType type, std::int64_t low, std::int64_t high) {
    switch (type) {
        case ProtocolPromptType::FreeText:
            return "free_text (string)";
        case ProtocolPromptType::YesNo:
            return "yes_no (boolean true/false, or 'yes'/'no')";
        case ProtocolPromptType::List:
            return "list (array of strings)";
        case ProtocolPromptType::Scale:
            return fmt::format("scale (integer in [{}, {}])", low, high);
        case ProtocolPromptType::ScoreMatrix:
            return "score_matrix (object mapping each item label to a numeric score)";
    }
    return {};
}

std::string cursor_type_text(ProtocolPromptType type) {
    return type == ProtocolPromptType::Scale ? "scale (integer)" : block_type_text(type, 0, 0);
}

bool is_blank(const std::optional<std::string>& text) {
    return !text || text::trim(*text).empty();
}

std::string plural(std::uint64_t count) {
    return count == 1 ? "" : "s";
}

std::string completed_block(const CompletedWalk& walk) {
    return fmt::format(
        "Protocol \"{}\" complete \u2014 {} step{} walked, {} prompt{} answered.\n\nSummarise the user's "
        "answers "
        "back to them in your next reply, then close out the conversation. Do not start a new protocol "
        "unless the "
        "user asks.",
        walk.protocol_name, walk.steps_walked, plural(walk.steps_walked), walk.prompts_answered,
        plural(walk.prompts_answered));
}

std::string step_block(const CurrentStep& step) {
    std::string text;
    if (step.iteration) {
        const auto& item = step.iteration->current_item;
        auto shown = item.is_string() ? item.get<std::string>() : item.dump();
        text += fmt::format("Iterating over `{}` \u2014 iteration {} of {}. Current value: {}\n\n",
                            step.iteration->source_slot, step.iteration->iteration,
                            step.iteration->item_count, shown);
    }
    text += fmt::format("Protocol \"{}\" \u2014 step {}/{}: {}\n", step.protocol_name, step.step_number,
                        step.step_count, step.step_title);
    if (!is_blank(step.step_description)) text += *step.step_description + "\n";
    text +=
        fmt::format("Expected answer type: {}\n",
                    block_type_text(step.prompt_type, scale_min(step.scale_min), scale_max(step.scale_max)));
    if (step.is_optional) text += "This prompt is optional \u2014 the user may decline to answer.\n";
    if (!is_blank(step.rationale))
        text += fmt::format("Why this question (don't read aloud): {}\n", *step.rationale);
    auto kind = kind_text(step.step_kind);
    text += kind.lead_in;
    text += fmt::format("> {}\n\n", step.prompt_text);
    text += kind.closing;
    return text;
}

// Frames of a stored loop stack; entries that do not fit are skipped.
struct LoopFrame {
    std::string source_slot;
    std::size_t item_count = 0;
    std::uint64_t index = 0;
    std::optional<Uuid> child_session_id;
};

std::vector<LoopFrame> loop_frames(const json& stack) {
    std::vector<LoopFrame> frames;
    if (!stack.is_array()) return frames;
    for (const auto& entry : stack) {
        if (!entry.is_object()) continue;
        LoopFrame frame;
        if (auto slot = entry.find("source_slot"); slot != entry.end() && slot->is_string())
            frame.source_slot = slot->get<std::string>();
        if (auto items = entry.find("items"); items != entry.end() && items->is_array())
            frame.item_count = items->size();
        // Parsed JSON holds small non-negative numbers as signed integers.
        if (auto index = entry.find("index");
            index != entry.end() && index->is_number_integer() && *index >= 0)
            frame.index = index->get<std::uint64_t>();
        if (auto child = entry.find("child_session_id"); child != entry.end() && child->is_string())
            frame.child_session_id = Uuid::parse(child->get<std::string>());
        frames.push_back(std::move(frame));
    }
    return frames;
}

const ProtocolSessionTree* innermost(const ProtocolSessionTree& root) {
    const ProtocolSessionTree* current = &root;
    for (;;) {
        auto frames = loop_frames(current->loop_stack);
        if (frames.empty() || !frames.back().child_session_id) return current;
        auto child = std::ranges::find_if(current->children, [&](const ProtocolSessionTree& candidate) {
            return candidate.session_id == *frames.back().child_session_id;
        });
        if (child == current->children.end()) return current;
        current = &*child;
    }
}

std::optional<LoopFrame> frame_leading_to(const ProtocolSessionTree& tree, const Uuid& child_id) {
    for (auto& frame : loop_frames(tree.loop_stack))
        if (frame.child_session_id == child_id) return frame;
    for (const auto& child : tree.children)
        if (auto found = frame_leading_to(child, child_id)) return found;
    return std::nullopt;
}

bool awaits_answer(const TreePrompt& prompt) {
    return !prompt.response_content || prompt.is_stale;
}

// At most 160 characters, then "…".
std::string shown_answer(const std::string& answer) {
    if (answer.empty()) return "(skipped)";
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < answer.size(); ++offset) {
        if ((static_cast<unsigned char>(answer[offset]) & 0xC0) == 0x80) continue;
        if (characters++ == 160) return answer.substr(0, offset) + "\u2026";
    }
    return answer;
}

std::string answers_so_far(const ProtocolSessionTree& session, const TreePrompt* current) {
    std::string lines;
    for (const auto& step : session.steps) {
        for (const auto& prompt : step.prompts) {
            if (&prompt == current || !prompt.response_content) continue;
            auto stale = prompt.is_stale ? " [stale, awaiting re-answer]" : "";
            auto value = shown_answer(*prompt.response_content);
            if (step.prompts.size() == 1)
                lines +=
                    fmt::format("- Step {} \"{}\": {}{}\n", step.sort_order + 1, step.title, value, stale);
            else
                lines += fmt::format("- Step {} \"{}\" \u2014 {}: {}{}\n", step.sort_order + 1, step.title,
                                     prompt.text, value, stale);
        }
    }
    if (lines.empty()) return lines;
    return "\nAnswers so far (canonical \u2014 supersede any conflicting message history):\n" + lines;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t index = 0; index <= text.size(); ++index) {
        if (index < text.size() && text[index] != ',' && text[index] != '\n') continue;
        auto piece = text::trim(text.substr(start, index - start));
        if (!piece.empty()) items.emplace_back(piece);
        start = index + 1;
    }
    return items;
}

Result<std::string> bad(std::string message) {
    return std::unexpected(AppError::bad_request(std::move(message)));
}

Result<std::string> parse_yes_no(const json& answer) {
    if (answer.is_boolean()) return std::string(answer.get<bool>() ? "yes" : "no");
    if (!answer.is_string()) return bad("yes/no prompt expects a boolean or 'yes'/'no'");
    auto word = ascii_lower(text::trim(answer.get_ref<const std::string&>()));
    if (word == "y" || word == "1" || word == "yes" || word == "true") return std::string("yes");
    if (word == "n" || word == "0" || word == "no" || word == "false") return std::string("no");
    return bad(fmt::format("yes/no prompt expects true/false (or 'yes'/'no'); got {}", json(word).dump()));
}

Result<std::string> parse_list(const ProtocolPrompt& prompt, const json& answer) {
    constexpr std::string_view kExpects = "list prompt expects an array of strings";
    std::vector<std::string> items;
    if (answer.is_array()) {
        for (const auto& element : answer) {
            if (!element.is_string()) return bad(std::string(kExpects));
            items.emplace_back(text::trim(element.get_ref<const std::string&>()));
        }
    } else if (answer.is_string()) {
        items = split_list(answer.get_ref<const std::string&>());
    } else {
        return bad(std::string(kExpects));
    }
    if (items.empty() && !prompt.is_optional) return bad("list answer is empty but the prompt is required");
    return json(items).dump();
}

Result<std::string> parse_scale(const ProtocolPrompt& prompt, const json& answer) {
    constexpr std::string_view kExpects = "scale prompt expects an integer";
    std::int64_t value = 0;
    if (answer.is_number_unsigned()) {
        if (answer.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return bad(std::string(kExpects));
        value = static_cast<std::int64_t>(answer.get<std::uint64_t>());
    } else if (answer.is_number_integer()) {
        value = answer.get<std::int64_t>();
    } else {
        return bad(std::string(kExpects));
    }
    auto low = scale_min(prompt.scale_min);
    auto high = scale_max(prompt.scale_max);
    if (value < low || value > high)
        return bad(fmt::format("scale answer {} is outside [{}, {}]", value, low, high));
    return std::to_string(value);
}

Result<std::string> parse_score_matrix(const ProtocolPrompt& prompt, const json& answer) {
    if (!answer.is_object()) return bad("score-matrix prompt expects an object mapping items to scores");
    // nlohmann's objects keep their keys in ascending byte order.
    for (const auto& [key, value] : answer.items())
        if (!value.is_number())
            return bad(
                fmt::format("score-matrix entry {} must be numeric, got {}", json(key).dump(), value.dump()));
    if (answer.empty() && !prompt.is_optional)
        return bad("score-matrix answer is empty but the prompt is required");
    return answer.dump();
}

std::mutex sessions_mutex;
std::shared_ptr<ProtocolSessions> sessions_installed;

}  // namespace

std::string protocol_step_block(const StepDescription& description) {
    if (auto walk = std::get_if<CompletedWalk>(&description)) return completed_block(*walk);
    return step_block(std::get<CurrentStep>(description));
}

std::optional<std::string> protocol_prompt_lines(const std::optional<ProtocolSessionTree>& tree) {
    if (!tree || tree->status != "in_progress") return std::nullopt;
    const auto& session = *innermost(*tree);
    if (!session.current_step_id) return std::nullopt;
    auto step = std::ranges::find_if(session.steps, [&](const TreeStep& candidate) {
        return candidate.step_id == *session.current_step_id;
    });
    if (step == session.steps.end() || step->prompts.empty()) return std::nullopt;
    auto waiting = std::ranges::find_if(step->prompts, awaits_answer);
    const auto& current = waiting != step->prompts.end() ? *waiting : step->prompts.front();

    std::string text;
    if (&session != &*tree) {
        if (auto frame = frame_leading_to(*tree, session.session_id))
            text += fmt::format("Inside iteration {} of {} over `{}`.\n", frame->index + 1, frame->item_count,
                                frame->source_slot);
    }
    text += fmt::format("Active protocol: \"{}\". Cursor on step {}/{}: {}.\n", session.protocol_name,
                        step->sort_order + 1, session.steps.size(), step->title);
    text += fmt::format("Current prompt to ask the user verbatim: \"{}\"\n", current.text);
    text += fmt::format("Expected answer type: {}.\n", cursor_type_text(current.type));
    text += answers_so_far(session, &current);
    text +=
        "\nAsk this prompt to the user word-for-word (or, for internal_reasoning / expected_output steps, "
        "produce "
        "the answer yourself). Call `submit_protocol_answer` with the answer in the expected type. Do not "
        "continue the walk from your earlier message history \u2014 this reminder supersedes it.";
    return text;
}

std::string system_prompt_with_cursor(std::string_view system_prompt,
                                      const std::optional<std::string>& cursor) {
    if (!cursor) return std::string(system_prompt);
    return fmt::format(
        "{}\n\n--- Protocol cursor (rebuilt each turn \u2014 supersedes message history) ---\n{}",
        system_prompt, *cursor);
}

Result<std::string> parse_protocol_answer(const ProtocolPrompt& prompt, const json& answer) {
    switch (prompt.prompt_type) {
        case ProtocolPromptType::FreeText: {
            if (!answer.is_string()) return bad("expected a string answer");
            std::string trimmed(text::trim(answer.get_ref<const std::string&>()));
            if (trimmed.empty() && !prompt.is_optional)
                return bad("answer is empty but the prompt is required");
            return trimmed;
        }
        case ProtocolPromptType::YesNo:
            return parse_yes_no(answer);
        case ProtocolPromptType::List:
            return parse_list(prompt, answer);
        case ProtocolPromptType::Scale:
            return parse_scale(prompt, answer);
        case ProtocolPromptType::ScoreMatrix:
            return parse_score_matrix(prompt, answer);
    }
    return bad("unknown prompt type");
}

json format_protocol_value(const ProtocolPrompt& prompt, const json& answer) {
    switch (prompt.prompt_type) {
        case ProtocolPromptType::FreeText:
            return answer.is_string() ? json(std::string(text::trim(answer.get_ref<const std::string&>())))
                                      : json(answer.dump());
        case ProtocolPromptType::YesNo: {
            if (!answer.is_string()) return answer;
            auto word = ascii_lower(text::trim(answer.get_ref<const std::string&>()));
            return word == "y" || word == "1" || word == "yes" || word == "true";
        }
        case ProtocolPromptType::List:
            if (answer.is_string()) return split_list(answer.get_ref<const std::string&>());
            if (answer.is_array()) return answer;
            return json::array();
        case ProtocolPromptType::Scale:
        case ProtocolPromptType::ScoreMatrix:
            return answer;
    }
    return answer;
}

void provide_sessions(std::shared_ptr<ProtocolSessions> sessions) {
    std::lock_guard lock(sessions_mutex);
    sessions_installed = std::move(sessions);
}

std::shared_ptr<ProtocolSessions> installed_sessions() {
    std::lock_guard lock(sessions_mutex);
    return sessions_installed;
}

std::optional<std::string> cursor_for(ProtocolSessions* sessions, UserId user,
                                      const std::optional<Uuid>& agent_session) {
    if (!sessions || !agent_session) return std::nullopt;
    auto tree = sessions->load_session_tree(user, *agent_session);
    if (!tree) return std::nullopt;
    return protocol_prompt_lines(*tree);
}

std::optional<RescueCall> try_rescue(ProtocolSessions* sessions, UserId user,
                                     const std::optional<Uuid>& agent_session, bool answer_tool_called,
                                     const std::optional<std::string>& user_message,
                                     std::uint32_t iteration) {
    if (answer_tool_called || !user_message || !agent_session || !sessions) return std::nullopt;
    std::string trimmed(text::trim(*user_message));
    if (trimmed.empty()) return std::nullopt;
    json answer = trimmed;

    auto target = sessions->rescue_target(user, *agent_session);
    if (!target) return std::nullopt;
    auto canonical = parse_protocol_answer(target->prompt, answer);
    if (!canonical) return std::nullopt;
    std::optional<json> slot_value;
    if (!is_blank(target->prompt.slot_name)) slot_value = format_protocol_value(target->prompt, answer);
    if (!sessions->record_answer(*target, *canonical, slot_value)) return std::nullopt;
    auto description = sessions->advance_and_describe(target->protocol_session_id);
    if (!description) return std::nullopt;

    log::emit(
        log::Level::Warn, "orvel_backend::agent::loop",
        "protocol rescue: agent emitted text-only inside an active protocol session; submitting the user's "
        "message as the answer",
        {log::field("iteration", static_cast<long long>(iteration))});
    return RescueCall{std::string(kRescueIdPrefix) + Uuid::new_v4().to_string(), json{{"answer", trimmed}},
                      protocol_step_block(*description)};
}

std::string rejected_answer_hint(const std::optional<std::string>& cursor) {
    if (!cursor)
        return "Your `submit_protocol_answer` call was rejected. Retry once with the answer shape the tool "
               "result "
               "describes. If it errors again, reply in plain text suggesting the user click 'Skip this "
               "step' in the "
               "protocol panel or rephrase.";
    return "Your `submit_protocol_answer` call was rejected (likely a type mismatch \u2014 e.g. essay text "
           "for a "
           "yes_no prompt). Re-read the CURRENT prompt and expected answer type below before retrying. If "
           "the next "
           "call also errors, STOP retrying and reply in plain text telling the user: \"That answer didn't "
           "validate "
           "against the expected type \u2014 you can click 'Skip this step' in the protocol panel, rephrase "
           "your "
           "answer, or call abort_protocol to start over.\" Do not loop on the same answer.\n\n" +
           *cursor;
}

}  // namespace orvel_backend::agent::protocol_steps
