#include "agent/history_view.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace orvel_backend::agent::history_view {
namespace {

using llm_core::ContentBlock;
using llm_core::Message;
using llm_core::ToolResultBlock;
using llm_core::ToolUseBlock;

constexpr std::string_view kTokensLogTarget = "orvel_backend::agent::tokens";
constexpr std::string_view kReadToolResult = "read_tool_result";
constexpr std::string_view kUnknownTool = "unknown_tool";
// A field of a large input is elided when its own JSON form is longer than this.
constexpr std::size_t kFieldElisionChars = 512;

struct CallIndex {
    std::unordered_map<std::string_view, std::string_view> names;    // tool-use id → tool name
    std::unordered_map<std::string_view, std::string_view> handles;  // read_tool_result id → ref_id
};

CallIndex index_calls(const std::vector<Message>& messages) {
    CallIndex index;
    for (const auto& message : messages) {
        if (message.role != llm_core::Role::Assistant) continue;
        for (const auto& block : message.content) {
            const auto* call = block.get_if<ToolUseBlock>();
            if (!call) continue;
            index.names[call->id] = call->name;
            if (call->name != kReadToolResult || !call->input.is_object()) continue;
            auto ref = call->input.find("ref_id");
            if (ref != call->input.end() && ref->is_string())
                index.handles[call->id] = ref->get_ref<const std::string&>();
        }
    }
    return index;
}

// Sizes of JSON that cannot be written (text that is not UTF-8) count as
// small: such a value stays as it is.
std::size_t json_chars(const nlohmann::json& value) {
    try {
        return value.dump().size();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
}

bool is_candidate(const MessageIteration& iteration, const CollapseOptions& options) {
    if (!iteration) return true;
    if (*iteration == 0) return false;
    // Signed: a window larger than the current iteration protects the whole turn.
    auto boundary = std::int64_t{options.current_iteration} - std::int64_t{options.keep_recent_iterations};
    return std::int64_t{*iteration} < boundary;
}

struct Counts {
    std::size_t blocks = 0;
    std::size_t chars = 0;
    void add(std::size_t before, std::size_t after) {
        ++blocks;
        chars += before > after ? before - after : 0;
    }
};

ContentBlock collapse_result(const ToolResultBlock& result, const CallIndex& calls,
                             const CollapseOptions& options, Counts& counts) {
    const auto size = result.content.size();
    if (size < options.collapse_threshold_chars || result.is_error.value_or(false)) return result;
    auto name_found = calls.names.find(result.tool_use_id);
    std::string_view name = name_found != calls.names.end() ? name_found->second : kUnknownTool;
    auto exemption = options.result_exemptions.find(std::string(name));
    if (exemption != options.result_exemptions.end() && exemption->second) return result;

    std::string placeholder;
    auto handle = calls.handles.find(result.tool_use_id);
    if (name == kReadToolResult && handle != calls.handles.end()) {
        placeholder = fmt::format(
            "[Body for ref_id={} collapsed to save context (was {} chars). It has NOT expired \u2014 Tool "
            "Result Handles stay valid for the whole conversation. To re-read it, call `read_tool_result` "
            "with this ref_id again; do not re-run the original tool.]",
            handle->second, size);
    } else {
        placeholder = fmt::format(
            "[Result of `{}` call collapsed to save context. Original size: {} chars. Call the tool again if "
            "you need this data.]",
            name, size);
    }
    counts.add(size, placeholder.size());
    return ToolResultBlock{result.tool_use_id, std::move(placeholder), std::nullopt, std::nullopt};
}

ContentBlock collapse_call(const ToolUseBlock& call, const CollapseOptions& options, Counts& counts) {
    if (!call.input.is_object()) return call;
    const auto size = json_chars(call.input);
    if (size < options.collapse_threshold_chars) return call;
    auto collapsed = nlohmann::json::object();
    auto elided = nlohmann::json::array();
    for (const auto& [key, value] : call.input.items()) {
        if (json_chars(value) > kFieldElisionChars) {
            elided.push_back(key);
        } else {
            collapsed[key] = value;
        }
    }
    if (elided.empty()) return call;
    collapsed[std::string(kCollapsedMarker)] = true;
    collapsed["_elided_fields"] = std::move(elided);
    collapsed["original_chars"] = size;
    collapsed["note"] = kCollapsedNote;
    counts.add(size, json_chars(collapsed));
    return ToolUseBlock{call.id, call.name, std::move(collapsed)};
}

Message collapse_message(const Message& message, const CallIndex& calls, const CollapseOptions& options,
                         Counts& counts) {
    Message rebuilt{message.role, {}};
    rebuilt.content.reserve(message.content.size());
    for (const auto& block : message.content) {
        if (const auto* result = block.get_if<ToolResultBlock>()) {
            rebuilt.content.push_back(collapse_result(*result, calls, options, counts));
        } else if (const auto* call = block.get_if<ToolUseBlock>()) {
            rebuilt.content.push_back(collapse_call(*call, options, counts));
        } else {
            rebuilt.content.push_back(block);
        }
    }
    return rebuilt;
}

}  // namespace

CollapsedHistory build_collapsed_messages(const std::vector<Message>& messages,
                                          const std::vector<MessageIteration>& message_iterations,
                                          const CollapseOptions& options) {
    if (messages.size() != message_iterations.size()) {
        log::emit(log::Level::Warn, kTokensLogTarget,
                  "history collapse: parallel vecs out of sync, falling back to verbatim history",
                  {log::field("messages_len", static_cast<long long>(messages.size())),
                   log::field("iterations_len", static_cast<long long>(message_iterations.size()))});
        return {messages, 0, 0};
    }
    const auto calls = index_calls(messages);
    Counts counts;
    CollapsedHistory history;
    history.messages.reserve(messages.size());
    for (std::size_t index = 0; index < messages.size(); ++index) {
        if (is_candidate(message_iterations[index], options)) {
            history.messages.push_back(collapse_message(messages[index], calls, options, counts));
        } else {
            history.messages.push_back(messages[index]);
        }
    }
    history.collapsed_blocks = counts.blocks;
    history.collapsed_chars = counts.chars;
    return history;
}

bool is_collapsed_input(const nlohmann::json& input) {
    if (!input.is_object()) return false;
    auto marker = input.find(kCollapsedMarker);
    return marker != input.end() && marker->is_boolean() && marker->get<bool>();
}

void push_block(std::vector<Message>& messages, std::vector<MessageIteration>& iterations,
                std::vector<std::optional<Uuid>>& message_ids, Message message, std::uint32_t iteration) {
    messages.push_back(std::move(message));
    iterations.push_back(iteration);
    message_ids.push_back(std::nullopt);
}

}  // namespace orvel_backend::agent::history_view
