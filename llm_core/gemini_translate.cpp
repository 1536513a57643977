#include "llm_core/gemini_translate.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>

namespace llm_core::gemini {
namespace {

using nlohmann::json;

std::optional<json> parse_payload(std::string_view data) {
    auto value = json::parse(data, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// A token count, 0 when missing, negative or not an integer.
std::uint32_t token_count(const json& usage, const char* key) {
    auto found = usage.find(key);
    if (found == usage.end() || !found->is_number_integer()) return 0;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
    }
    auto value = found->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The first candidate when "candidates" is a non-empty array.
const json* first_candidate(const json& payload) {
    if (!payload.is_object()) return nullptr;
    auto candidates = payload.find("candidates");
    if (candidates == payload.end() || !candidates->is_array() || candidates->empty()) return nullptr;
    return &candidates->front();
}

// The candidate's parts when its content holds a non-empty array of them.
const json* candidate_parts(const json* candidate) {
    if (candidate == nullptr || !candidate->is_object()) return nullptr;
    auto content = candidate->find("content");
    if (content == candidate->end() || !content->is_object()) return nullptr;
    auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array() || parts->empty()) return nullptr;
    return &*parts;
}

// A tool result's content goes back as the JSON it holds, or wrapped when
// it is prose.
json tool_response(const std::string& content) {
    auto parsed = json::parse(content, nullptr, false);
    if (parsed.is_discarded()) return json{{"content", content}};
    return parsed;
}

std::optional<json> part_of(const ContentBlock& block, const std::map<std::string, std::string>& tool_names) {
    if (const auto* text = block.get_if<TextBlock>()) {
        if (text->text.empty()) return std::nullopt;
        return json{{"text", text->text}};
    }
    if (const auto* use = block.get_if<ToolUseBlock>())
        return json{{"functionCall", {{"name", use->name}, {"args", use->input}}}};
    if (const auto* result = block.get_if<ToolResultBlock>()) {
        auto name = tool_names.find(result->tool_use_id);
        return json{{"functionResponse",
                     {{"name", name == tool_names.end() ? std::string("unknown") : name->second},
                      {"response", tool_response(result->content)}}}};
    }
    if (const auto* file = block.get_if<FileUriBlock>())
        return json{{"fileData", {{"fileUri", file->uri}, {"mimeType", file->mime_type}}}};
    // Thinking and images are not sent to this provider.
    return std::nullopt;
}

}  // namespace

json completion_body(std::string_view prompt, const std::optional<json>& json_schema) {
    json body;
    body["contents"] = json::array({{{"parts", json::array({{{"text", prompt}}})}}});
    if (json_schema) {
        body["generationConfig"] = {
            {"responseMimeType", "application/json"}, {"responseSchema", *json_schema}, {"maxOutputTokens", 8192}};
    } else {
        body["generationConfig"] = {{"maxOutputTokens", 16384}};
    }
    return body;
}

json conversation_body(const CompletionRequest& request) {
    // A function response is matched to its call by the function's name, and
    // a tool result knows only the call's id: the history supplies the name.
    std::map<std::string, std::string> tool_names;
    for (const auto& message : request.messages)
        for (const auto& block : message.content)
            if (const auto* use = block.get_if<ToolUseBlock>()) tool_names[use->id] = use->name;

    json contents = json::array();
    for (const auto& message : request.messages) {
        json parts = json::array();
        for (const auto& block : message.content)
            if (auto part = part_of(block, tool_names)) parts.push_back(std::move(*part));
        if (parts.empty()) continue;
        contents.push_back({{"role", message.role == Role::User ? "user" : "model"}, {"parts", std::move(parts)}});
    }

    json body;
    body["contents"] = std::move(contents);
    body["generationConfig"] = {{"maxOutputTokens", request.max_tokens}};
    if (request.system) body["systemInstruction"] = {{"parts", json::array({{{"text", *request.system}}})}};
    if (!request.tools.empty()) {
        json declarations = json::array();
        for (const auto& tool : sorted_by_name(request.tools))
            declarations.push_back(
                {{"name", tool.name}, {"description", tool.description}, {"parametersJsonSchema", tool.input_schema}});
        body["tools"] = json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    return body;
}

std::string model_path_segment(std::string_view model) {
    std::string segment;
    for (unsigned char c : model) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain)
            segment.push_back(static_cast<char>(c));
        else
            segment += fmt::format("%{:02X}", c);
    }
    return segment;
}

std::optional<LlmError> stream_error(std::string_view data) {
    auto payload = parse_payload(data);
    if (!payload || !payload->is_object()) return std::nullopt;
    auto error = payload->find("error");
    if (error == payload->end() || !error->is_object()) return std::nullopt;
    std::uint16_t status = 500;
    if (auto code = error->find("code"); code != error->end() && code->is_number_unsigned() && code->get<std::uint64_t>() >= 100 &&
                                         code->get<std::uint64_t>() <= 599)
        status = static_cast<std::uint16_t>(code->get<std::uint64_t>());
    return LlmError::api(std::string(kProviderName), status, std::string(data));
}

std::optional<LlmError> translate_completion_payload(std::string_view data, std::vector<LlmChunk>& out) {
    if (auto error = stream_error(data)) return error;
    auto payload = parse_payload(data);
    if (!payload) return std::nullopt;
    if (const auto* parts = candidate_parts(first_candidate(*payload))) {
        const auto& first = parts->front();
        auto text = first.is_object() ? first.find("text") : first.end();
        if (first.is_object() && text != first.end() && text->is_string() && !text->get_ref<const std::string&>().empty())
            out.emplace_back(chunk::Text{text->get<std::string>()});
    }
    if (payload->is_object()) {
        auto usage = payload->find("usageMetadata");
        if (usage != payload->end() && usage->is_object()) {
            chunk::Usage counts{.input_tokens = token_count(*usage, "promptTokenCount"),
                                .output_tokens = token_count(*usage, "candidatesTokenCount")};
            out.emplace_back(counts);
        }
    }
    return std::nullopt;
}

std::optional<LlmError> ConversationTranslator::translate(std::string_view data, std::vector<StreamEvent>& out) {
    if (auto error = stream_error(data)) return error;
    auto payload = parse_payload(data);
    if (!payload) return std::nullopt;
    const auto* candidate = first_candidate(*payload);
    if (const auto* parts = candidate_parts(candidate)) {
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            if (auto text = part.find("text"); text != part.end() && text->is_string()) {
                if (!text->get_ref<const std::string&>().empty()) out.emplace_back(event::TextDelta{text->get<std::string>()});
                continue;
            }
            auto call = part.find("functionCall");
            if (call == part.end()) continue;
            ++tool_calls_;
            std::string name;
            json args = json::object();
            if (call->is_object()) {
                if (auto found = call->find("name"); found != call->end() && found->is_string()) name = found->get<std::string>();
                if (auto found = call->find("args"); found != call->end()) args = *found;
            }
            auto id = fmt::format("call_{}", tool_calls_);
            out.emplace_back(event::ToolUseStart{id, name});
            out.emplace_back(event::ToolUseComplete{std::move(id), std::move(name), std::move(args)});
        }
    }
    if (candidate != nullptr && candidate->is_object()) {
        if (auto reason = candidate->find("finishReason"); reason != candidate->end() && reason->is_string()) {
            const auto& text = reason->get_ref<const std::string&>();
            if (text == "MAX_TOKENS")
                finish_reason_ = StopReason::MaxTokens;
            else if (text == "STOP")
                finish_reason_ = tool_calls_ > 0 ? StopReason::ToolUse : StopReason::EndTurn;
            else
                finish_reason_ = StopReason::Error;
        }
    }
    if (payload->is_object()) {
        if (auto usage = payload->find("usageMetadata"); usage != payload->end() && usage->is_object()) {
            input_tokens_ = token_count(*usage, "promptTokenCount");
            output_tokens_ = token_count(*usage, "candidatesTokenCount");
        }
    }
    return std::nullopt;
}

void ConversationTranslator::finish(std::vector<StreamEvent>& out) const {
    out.emplace_back(event::Usage{.input_tokens = input_tokens_,
                                  .output_tokens = output_tokens_,
                                  .cache_creation_input_tokens = 0,
                                  .cache_read_input_tokens = 0});
    out.emplace_back(event::Stop{.reason = finish_reason_.value_or(tool_calls_ > 0 ? StopReason::ToolUse : StopReason::EndTurn)});
    out.emplace_back(event::Done{});
}

}  // namespace llm_core::gemini
