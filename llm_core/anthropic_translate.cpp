#include "llm_core/anthropic_translate.hpp"

#include <array>
#include <utility>

#include "core/log.hpp"

namespace llm_core::claude {

namespace log = orvel_backend::log;
using nlohmann::json;

namespace {

json ephemeral_cache_mark() {
    return json{{"type", "ephemeral"}};
}

json web_search_tool() {
    return json{{"type", "web_search_20250305"}, {"name", kWebSearchToolName}, {"max_uses", 5}};
}

std::optional<std::string> text_at(const json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

const json* object_at(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// A token count: an unsigned integer kept to its low 32 bits; anything else is 0.
std::uint32_t count_at(const json& object, std::string_view key) {
    if (!object.is_object()) return 0;
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned()) return 0;
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// Block events name their content block by position; a missing index is the first.
std::size_t slot_of(const json& payload) {
    auto found = payload.find("index");
    return found != payload.end() && found->is_number_unsigned() ? found->get<std::size_t>() : 0;
}

StopReason stop_reason_of(std::string_view text) {
    if (text == "end_turn") return StopReason::EndTurn;
    if (text == "tool_use") return StopReason::ToolUse;
    if (text == "max_tokens") return StopReason::MaxTokens;
    return StopReason::Error;
}

void mark_last_block(json& messages, std::optional<std::size_t> index) {
    if (!index || *index >= messages.size()) return;
    auto& content = messages[*index]["content"];
    if (!content.is_array() || content.empty() || !content.back().is_object()) return;
    content.back()["cache_control"] = ephemeral_cache_mark();
}

json tools_body(const std::vector<ToolDefinition>& definitions) {
    json tools = json::array();
    for (const auto& tool : sorted_by_name(definitions)) {
        if (tool.name == kWebSearchToolName) {
            tools.push_back(web_search_tool());
        } else {
            tools.push_back(json{
                {"name", tool.name}, {"description", tool.description}, {"input_schema", tool.input_schema}});
        }
    }
    // One mark closes the cached prefix after the last tool of ours; the
    // server-side tools (those with a "type") are passed over.
    for (auto tool = tools.rbegin(); tool != tools.rend(); ++tool) {
        if (!tool->is_object()) break;
        if (tool->contains("type")) continue;
        (*tool)["cache_control"] = ephemeral_cache_mark();
        break;
    }
    return tools;
}

void log_dropped_call(const IncompleteToolCall& call, std::string_view message) {
    log::emit(log::Level::Warn, kLogTarget, std::string(message),
              {log::field("tool", call.name), log::field("tool_use_id", call.id),
               log::field("buffer_len", static_cast<long long>(call.arguments.size())),
               log::field("error", call.reason), log::field("snippet", tool_input_snippet(call.arguments))});
}

constexpr std::string_view kUnparseableArguments =
    "Dropping tool_use with unparseable arguments (truncated or malformed JSON; often a max_tokens cutoff). "
    "Not "
    "coercing to empty object.";
constexpr std::string_view kCutArguments =
    "Dropping tool_use that the answer broke off before its block ended";

}  // namespace

bool uses_web_search(const CompletionRequest& request) {
    for (const auto& tool : request.tools) {
        if (tool.name == kWebSearchToolName) return true;
    }
    return false;
}

json conversation_body(const CompletionRequest& request, std::string_view model) {
    json messages = json::array();
    for (const auto& message : request.messages) {
        json sent = message;
        // Recovery notes are ours; the vendor never sees them.
        for (auto& block : sent["content"]) {
            if (block.is_object()) block.erase("recovery");
        }
        messages.push_back(std::move(sent));
    }
    mark_last_block(messages, request.cache_checkpoint_index);
    mark_last_block(messages, request.within_turn_cache_index);

    json body = json::object();
    body["model"] = model;
    body["max_tokens"] = request.max_tokens;
    body["stream"] = true;
    body["messages"] = std::move(messages);
    if (request.system) {
        json system_block{
            {"type", "text"}, {"text", *request.system}, {"cache_control", ephemeral_cache_mark()}};
        body["system"] = json::array();
        body["system"].push_back(std::move(system_block));
    }
    if (!request.tools.empty()) body["tools"] = tools_body(request.tools);
    return body;
}

std::string completion_system_text(const json& json_schema) {
    std::string text =
        "You are a structured data extraction assistant. You MUST respond with valid JSON only — no "
        "markdown, no "
        "code fences, no commentary.\nYour response must conform exactly to this JSON schema:\n";
    // nlohmann's objects keep their keys sorted, so the schema prints in
    // ascending key order; a schema holding invalid UTF-8 prints nothing.
    try {
        text += json_schema.dump(2);
    } catch (const json::exception&) {
    }
    return text;
}

json completion_body(std::string_view prompt, const std::optional<json>& json_schema,
                     std::string_view model) {
    json message{{"role", "user"}, {"content", prompt}};
    json body = json::object();
    body["model"] = model;
    body["max_tokens"] = json_schema ? kCompletionMaxTokensWithSchema : kCompletionMaxTokens;
    body["stream"] = true;
    body["messages"] = json::array();
    body["messages"].push_back(std::move(message));
    if (json_schema) body["system"] = completion_system_text(*json_schema);
    return body;
}

LlmError stream_error(const json& payload, std::string_view payload_text) {
    static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 8> kStatusOfErrorType{{
        {"invalid_request_error", 400},
        {"authentication_error", 401},
        {"permission_error", 403},
        {"not_found_error", 404},
        {"request_too_large", 413},
        {"api_error", 500},
        {"timeout_error", 504},
        {"overloaded_error", 529},
    }};
    auto type = object_at(payload, "error") ? text_at(*object_at(payload, "error"), "type") : std::nullopt;
    if (type == "rate_limit_error")
        return LlmError::rate_limited(std::string(kProviderName), std::string(payload_text));
    std::uint16_t status = 500;
    for (const auto& [name, code] : kStatusOfErrorType) {
        if (type == name) status = code;
    }
    return LlmError::api(std::string(kProviderName), status, std::string(payload_text));
}

std::string tool_input_snippet(std::string_view arguments) {
    auto snippet = tool_arguments_snippet(arguments);
    if (snippet.size() < arguments.size()) {
        snippet += fmt::format("…[+{} bytes]", arguments.size() - snippet.size());
    }
    return snippet;
}

std::optional<LlmError> ConversationTranslator::translate(std::string_view payload,
                                                          std::vector<StreamEvent>& out) {
    auto parsed = json::parse(payload, nullptr, false);
    auto type = text_at(parsed, "type");
    if (!type) return std::nullopt;

    if (*type == "message_start") {
        auto message = object_at(parsed, "message");
        if (auto usage = message ? object_at(*message, "usage") : nullptr) {
            input_tokens_ = count_at(*usage, "input_tokens");
            cache_creation_input_tokens_ = count_at(*usage, "cache_creation_input_tokens");
            cache_read_input_tokens_ = count_at(*usage, "cache_read_input_tokens");
        }
    } else if (*type == "content_block_start") {
        start_block(parsed, out);
    } else if (*type == "content_block_delta") {
        apply_delta(parsed, out);
    } else if (*type == "content_block_stop") {
        stop_block(parsed, out);
    } else if (*type == "message_delta") {
        finish_message(parsed, out);
    } else if (*type == "error") {
        // An answer that fails half-way is not an answer: the consumer gets
        // the error instead of an end that looks normal.
        abandon_open_calls("the answer ended with an error event");
        return stream_error(parsed, payload);
    }
    return std::nullopt;
}

void ConversationTranslator::start_block(const json& payload, std::vector<StreamEvent>& out) {
    auto block = object_at(payload, "content_block");
    if (!block) return;
    auto block_type = text_at(*block, "type");
    if (block_type == "tool_use") {
        auto id = text_at(*block, "id").value_or("");
        auto name = text_at(*block, "name").value_or("");
        tool_calls_.start(slot_of(payload), id, name);
        out.emplace_back(event::ToolUseStart{std::move(id), std::move(name)});
    } else if (block_type == "thinking") {
        signature_.clear();
        is_in_thinking_ = true;
        if (auto text = text_at(*block, "thinking"); text && !text->empty()) {
            out.emplace_back(event::ThinkingDelta{std::move(*text), std::nullopt});
        }
    }
}

void ConversationTranslator::apply_delta(const json& payload, std::vector<StreamEvent>& out) {
    auto delta = object_at(payload, "delta");
    if (!delta) return;
    auto delta_type = text_at(*delta, "type");
    if (delta_type == "text_delta") {
        if (auto text = text_at(*delta, "text"); text && !text->empty())
            out.emplace_back(event::TextDelta{std::move(*text)});
    } else if (delta_type == "thinking_delta") {
        if (auto text = text_at(*delta, "thinking"); text && !text->empty()) {
            out.emplace_back(event::ThinkingDelta{std::move(*text), std::nullopt});
        }
    } else if (delta_type == "signature_delta") {
        if (auto signature = text_at(*delta, "signature")) signature_ += *signature;
    } else if (delta_type == "input_json_delta") {
        if (auto fragment = text_at(*delta, "partial_json")) {
            tool_calls_.append(slot_of(payload), *fragment);
            out.emplace_back(event::ToolUseInputDelta{std::move(*fragment)});
        }
    }
}

void ConversationTranslator::stop_block(const json& payload, std::vector<StreamEvent>& out) {
    auto slot = slot_of(payload);
    if (tool_calls_.is_open(slot)) {
        auto outcome = tool_calls_.finish(slot);
        if (auto* complete = std::get_if<event::ToolUseComplete>(&*outcome)) {
            out.push_back(std::move(*complete));
        } else {
            log_dropped_call(std::get<IncompleteToolCall>(*outcome), kUnparseableArguments);
        }
        return;
    }
    if (is_in_thinking_) {
        is_in_thinking_ = false;
        if (!signature_.empty()) out.emplace_back(event::ThinkingDelta{"", std::exchange(signature_, {})});
    }
}

void ConversationTranslator::finish_message(const json& payload, std::vector<StreamEvent>& out) {
    // The message is over: a call whose block never closed was cut short.
    abandon_open_calls("the message ended before the call's block closed");
    if (auto usage = object_at(payload, "usage")) {
        out.emplace_back(event::Usage{input_tokens_, count_at(*usage, "output_tokens"),
                                      cache_creation_input_tokens_, cache_read_input_tokens_});
    }
    auto delta = object_at(payload, "delta");
    if (auto reason = delta ? text_at(*delta, "stop_reason") : std::nullopt) {
        out.emplace_back(event::Stop{stop_reason_of(*reason)});
    }
}

void ConversationTranslator::abandon_open_calls(std::string_view why) {
    for (const auto& call : tool_calls_.abandon_all(why)) log_dropped_call(call, kCutArguments);
}

std::optional<LlmError> CompletionTranslator::translate(std::string_view payload,
                                                        std::vector<LlmChunk>& out) {
    auto parsed = json::parse(payload, nullptr, false);
    auto type = text_at(parsed, "type");
    if (!type) return std::nullopt;
    if (*type == "message_start") {
        auto message = object_at(parsed, "message");
        if (auto usage = message ? object_at(*message, "usage") : nullptr)
            input_tokens_ = count_at(*usage, "input_tokens");
    } else if (*type == "content_block_delta") {
        auto delta = object_at(parsed, "delta");
        if (auto text = delta ? text_at(*delta, "text") : std::nullopt; text && !text->empty()) {
            out.emplace_back(chunk::Text{std::move(*text)});
        }
    } else if (*type == "message_delta") {
        if (auto usage = object_at(parsed, "usage")) {
            out.emplace_back(chunk::Usage{input_tokens_, count_at(*usage, "output_tokens")});
        }
    } else if (*type == "error") {
        return stream_error(parsed, payload);
    }
    return std::nullopt;
}

}  // namespace llm_core::claude
