#include "llm_core/openai_translate.hpp"

#include "core/log.hpp"

namespace llm_core::openai {

namespace log = orvel_backend::log;
using nlohmann::json;

namespace {

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> non_empty_text(const json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

// A token count: a non-negative integer kept to its low 32 bits; anything else is 0.
std::uint32_t count_at(const json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value || !value->is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += '\n';
        out += text;
    }
    return out;
}

std::string compact_arguments(const json& input) {
    try {
        return input.dump();
    } catch (const json::exception&) {
        return "{}";
    }
}

json assistant_message(const Message& message) {
    std::vector<std::string> texts;
    std::vector<std::string> thoughts;
    json tool_calls = json::array();
    for (const auto& block : message.content) {
        if (auto text = block.get_if<TextBlock>(); text && !text->text.empty()) texts.push_back(text->text);
        if (auto thinking = block.get_if<ThinkingBlock>(); thinking && !thinking->text.empty()) {
            thoughts.push_back(thinking->text);
        }
        if (auto call = block.get_if<ToolUseBlock>()) {
            tool_calls.push_back(
                json{{"id", call->id},
                     {"type", "function"},
                     {"function", {{"name", call->name}, {"arguments", compact_arguments(call->input)}}}});
        }
    }
    json sent{{"role", "assistant"}, {"content", joined(texts)}};
    // Servers disagree on the name of the reasoning field; both carry it.
    if (!thoughts.empty()) {
        sent["reasoning"] = joined(thoughts);
        sent["reasoning_content"] = joined(thoughts);
    }
    if (!tool_calls.empty()) sent["tool_calls"] = std::move(tool_calls);
    return sent;
}

void append_user_message(const Message& message, json& messages) {
    std::vector<std::string> texts;
    json results = json::array();
    for (const auto& block : message.content) {
        if (auto text = block.get_if<TextBlock>(); text && !text->text.empty()) texts.push_back(text->text);
        if (auto result = block.get_if<ToolResultBlock>()) {
            results.push_back(
                json{{"role", "tool"}, {"tool_call_id", result->tool_use_id}, {"content", result->content}});
        }
    }
    if (!texts.empty()) messages.push_back(json{{"role", "user"}, {"content", joined(texts)}});
    for (auto& result : results) messages.push_back(std::move(result));
}

StopReason finish_reason_of(std::string_view text) {
    if (text == "stop") return StopReason::EndTurn;
    if (text == "tool_calls" || text == "function_call") return StopReason::ToolUse;
    if (text == "length") return StopReason::MaxTokens;
    return StopReason::Error;
}

constexpr std::string_view kUnparseableArguments =
    "Dropping tool_call with unparseable arguments (truncated or malformed JSON). Not coercing to empty "
    "object.";
constexpr std::string_view kBrokenOffCall =
    "Dropping tool_call of an answer that broke off (a stall or a stop)";

std::string synthetic_call_id(std::uint64_t index) {
    return "call_synth_" + std::to_string(index);
}

void log_dropped_call(const IncompleteToolCall& call, std::string_view message) {
    log::emit(log::Level::Warn, kLogTarget, std::string(message),
              {log::field("tool", call.name), log::field("tool_call_id", call.id),
               log::field("buffer_len", static_cast<long long>(call.arguments.size())),
               log::field("error", call.reason)});
}

}  // namespace

json tools_to_chat_tools(const std::vector<ToolDefinition>& tools) {
    json out = json::array();
    for (const auto& tool : sorted_by_name(tools)) {
        out.push_back(json{
            {"type", "function"},
            {"function",
             {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.input_schema}}}});
    }
    return out;
}

json build_chat_request(std::string_view model, const CompletionRequest& request, Vendor vendor) {
    json messages = json::array();
    if (request.system) messages.push_back(json{{"role", "system"}, {"content", *request.system}});
    for (const auto& message : request.messages) {
        if (message.role == Role::Assistant) {
            messages.push_back(assistant_message(message));
        } else {
            append_user_message(message, messages);
        }
    }

    json body{{"model", model},
              {"stream", true},
              {"stream_options", {{"include_usage", true}}},
              {"max_tokens", request.max_tokens},
              {"messages", std::move(messages)}};
    if (!request.tools.empty()) body["tools"] = tools_to_chat_tools(request.tools);

    if (vendor == Vendor::DeepSeek) {
        if (request.reasoning_effort)
            body["reasoning_effort"] = *request.reasoning_effort == "xhigh" ? "max" : "high";
        body["extra_body"] = json{{"thinking", {{"type", "enabled"}}}};
    }
    return body;
}

json completion_request(std::string_view model, std::string_view prompt,
                        const std::optional<json>& json_schema) {
    json message{{"role", "user"}, {"content", prompt}};
    json body{{"model", model}, {"stream", true}, {"stream_options", {{"include_usage", true}}}};
    body["messages"] = json::array();
    body["messages"].push_back(std::move(message));
    if (json_schema) {
        body["response_format"] =
            json{{"type", "json_schema"},
                 {"json_schema", {{"name", "response"}, {"strict", true}, {"schema", *json_schema}}}};
    }
    return body;
}

void ChatStreamTranslator::apply_chunk(const json& chunk, std::vector<StreamEvent>& out) {
    auto choices = member(chunk, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        const auto& choice = choices->front();
        if (auto delta = member(choice, "delta")) {
            if (auto content = non_empty_text(*delta, "content"))
                out.emplace_back(event::TextDelta{std::move(*content)});
            // "reasoning", when given at all, wins over "reasoning_content", even as null.
            auto reasoning = member(*delta, "reasoning") ? non_empty_text(*delta, "reasoning")
                                                         : non_empty_text(*delta, "reasoning_content");
            if (reasoning) out.emplace_back(event::ThinkingDelta{std::move(*reasoning), std::nullopt});
            if (auto calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
                for (const auto& call : *calls) apply_tool_call(call, out);
            }
        }
        if (auto reason = member(choice, "finish_reason"); reason && reason->is_string()) {
            finish_reason_ = finish_reason_of(reason->get_ref<const std::string&>());
        }
    }
    if (auto usage = member(chunk, "usage"); usage && !usage->is_null()) {
        input_tokens_ = count_at(*usage, "prompt_tokens");
        output_tokens_ = count_at(*usage, "completion_tokens");
    }
}

void ChatStreamTranslator::apply_tool_call(const json& call, std::vector<StreamEvent>& out) {
    auto index_value = member(call, "index");
    std::uint64_t index =
        index_value && index_value->is_number_unsigned() ? index_value->get<std::uint64_t>() : 0;
    auto& identity = calls_[index];
    if (!arguments_.is_open(index)) arguments_.start(index, {}, {});

    if (auto id = non_empty_text(call, "id"); id && identity.id.empty()) identity.id = std::move(*id);
    if (auto function = member(call, "function")) {
        if (auto name = non_empty_text(*function, "name")) identity.name = std::move(*name);
        if (auto fragment = member(*function, "arguments"); fragment && fragment->is_string()) {
            const auto& text = fragment->get_ref<const std::string&>();
            arguments_.append(index, text);
            if (!text.empty()) out.emplace_back(event::ToolUseInputDelta{text});
        }
    }
    if (!identity.is_started && !identity.name.empty()) {
        if (identity.id.empty()) identity.id = synthetic_call_id(index);
        identity.is_started = true;
        has_started_tool_call_ = true;
        out.emplace_back(event::ToolUseStart{identity.id, identity.name});
    }
}

void ChatStreamTranslator::finish(std::optional<StopReason> cut, std::vector<StreamEvent>& out) {
    auto reason =
        cut ? *cut
            : finish_reason_.value_or(has_started_tool_call_ ? StopReason::ToolUse : StopReason::EndTurn);
    // The server ends calls only with the answer, so after a stall or a
    // length stop the last call may hold half of its arguments, even ones
    // that parse: no call of such an answer is acted on.
    bool is_broken_off =
        reason == StopReason::Timeout || reason == StopReason::MaxTokens || reason == StopReason::Error;
    for (auto& [index, identity] : calls_) {
        // A call that never got a name was never announced: it goes silently.
        if (identity.name.empty()) {
            (void)arguments_.finish(index);
            continue;
        }
        arguments_.update(index, identity.id.empty() ? synthetic_call_id(index) : identity.id, identity.name);
        if (is_broken_off) continue;
        auto outcome = arguments_.finish(index);
        if (auto* complete = std::get_if<event::ToolUseComplete>(&*outcome)) {
            out.push_back(std::move(*complete));
        } else {
            log_dropped_call(std::get<IncompleteToolCall>(*outcome), kUnparseableArguments);
        }
    }
    for (const auto& call : arguments_.abandon_all("the answer broke off before the call was complete")) {
        log_dropped_call(call, kBrokenOffCall);
    }
    calls_.clear();
    out.emplace_back(event::Usage{input_tokens_, output_tokens_, 0, 0});
    out.emplace_back(event::Stop{reason});
    out.emplace_back(event::Done{});
}

std::optional<LlmError> chunk_error(const json& chunk, std::string_view payload) {
    auto error = member(chunk, "error");
    if (!error || !error->is_object()) return std::nullopt;
    auto code = member(*error, "code");
    auto type = member(*error, "type");
    bool is_rate_limit =
        (code && code->is_number_unsigned() && code->get<std::uint64_t>() == 429) ||
        (type && type->is_string() && type->get_ref<const std::string&>().starts_with("rate_limit"));
    if (is_rate_limit) return LlmError::rate_limited(std::string(kProviderName), std::string(payload));
    std::uint16_t status = 500;
    if (code && code->is_number_unsigned() && code->get<std::uint64_t>() >= 400 &&
        code->get<std::uint64_t>() <= 599) {
        status = static_cast<std::uint16_t>(code->get<std::uint64_t>());
    }
    return LlmError::api(std::string(kProviderName), status, std::string(payload));
}

void apply_completion_chunk(const json& chunk, std::vector<LlmChunk>& out) {
    auto choices = member(chunk, "choices");
    if (choices && choices->is_array() && !choices->empty()) {
        if (auto delta = member(choices->front(), "delta")) {
            if (auto content = non_empty_text(*delta, "content"))
                out.emplace_back(chunk::Text{std::move(*content)});
        }
    }
    // Unlike a conversation, a one-shot answer reports even a null usage, as zeros.
    if (auto usage = member(chunk, "usage")) {
        out.emplace_back(
            chunk::Usage{count_at(*usage, "prompt_tokens"), count_at(*usage, "completion_tokens")});
    }
}

}  // namespace llm_core::openai
