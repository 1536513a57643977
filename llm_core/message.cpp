#include "llm_core/message.hpp"

#include <algorithm>
#include <array>

#include "core/record_codec.hpp"

namespace llm_core {

namespace record = orvel_backend::record;
using record::Cursor;
using record::Node;

// Record hooks of the variants' fields. The "type" key is read and written
// by the unions themselves, so each record skips it as a key it does not list.
MORVEX_ENUM(StopReason);
MORVEX_ENUM_VALUES(StopReason, {EndTurn, "end_turn"}, {ToolUse, "tool_use"}, {MaxTokens, "max_tokens"},
                   {Error, "error"}, {Timeout, "timeout"})

MORVEX_RECORD(ImageSource);
MORVEX_RECORD_FIELDS(ImageSource, required("type", &R::type), required("media_type", &R::media_type),
                     required("data", &R::data))

MORVEX_RECORD(TextBlock);
MORVEX_RECORD_FIELDS(TextBlock, required("text", &R::text))
MORVEX_RECORD(ThinkingBlock);
MORVEX_RECORD_FIELDS(ThinkingBlock, required("text", &R::text), optional("signature", &R::signature))
MORVEX_RECORD(ToolUseBlock);
MORVEX_RECORD_FIELDS(ToolUseBlock, required("id", &R::id), required("name", &R::name),
                     required("input", &R::input))
MORVEX_RECORD(ToolResultBlock);
MORVEX_RECORD_FIELDS(ToolResultBlock, required("tool_use_id", &R::tool_use_id),
                     required("content", &R::content), optional("is_error", &R::is_error),
                     optional("recovery", &R::recovery))
MORVEX_RECORD(ImageBlock);
MORVEX_RECORD_FIELDS(ImageBlock, required("source", &R::source))
MORVEX_RECORD(FileUriBlock);
MORVEX_RECORD_FIELDS(FileUriBlock, required("uri", &R::uri), required("mime_type", &R::mime_type))

MORVEX_RECORD(ErrorEvent);
MORVEX_RECORD_FIELDS(ErrorEvent, required("status", &R::status), required("message", &R::message),
                     optional("provider", &R::provider))

namespace event {
MORVEX_RECORD(TextDelta);
MORVEX_RECORD_FIELDS(TextDelta, required("text", &R::text))
MORVEX_RECORD(ThinkingDelta);
MORVEX_RECORD_FIELDS(ThinkingDelta, required("text", &R::text), optional("signature", &R::signature))
MORVEX_RECORD(ToolUseStart);
MORVEX_RECORD_FIELDS(ToolUseStart, required("id", &R::id), required("name", &R::name))
MORVEX_RECORD(ToolUseInputDelta);
MORVEX_RECORD_FIELDS(ToolUseInputDelta, required("json", &R::json))
MORVEX_RECORD(ToolUseComplete);
MORVEX_RECORD_FIELDS(ToolUseComplete, required("id", &R::id), required("name", &R::name),
                     required("input", &R::input))
MORVEX_RECORD(Usage);
MORVEX_RECORD_FIELDS(Usage, required("input_tokens", &R::input_tokens),
                     required("output_tokens", &R::output_tokens),
                     defaulted("cache_creation_input_tokens", &R::cache_creation_input_tokens),
                     defaulted("cache_read_input_tokens", &R::cache_read_input_tokens))
MORVEX_RECORD(Stop);
MORVEX_RECORD_FIELDS(Stop, required("reason", &R::reason))
// No fields: every key beside "type" is skipped.
MORVEX_RECORD(Done);
bool read_json(const Node&, Cursor&, Done&) {
    return true;
}
void write_json(record::Writer& writer, const Done&) {
    writer.raw("{}");
}
}  // namespace event

namespace chunk {
MORVEX_RECORD(Text);
MORVEX_RECORD_FIELDS(Text, required("content", &R::content))
MORVEX_RECORD(Usage);
MORVEX_RECORD_FIELDS(Usage, required("input_tokens", &R::input_tokens),
                     required("output_tokens", &R::output_tokens))
}  // namespace chunk

namespace {

constexpr std::array<std::string_view, 6> kContentBlockTags = {"text",        "thinking", "tool_use",
                                                               "tool_result", "image",    "file_uri"};
constexpr std::array<std::string_view, 8> kStreamEventTags = {
    "text_delta",        "thinking_delta", "tool_use_start", "tool_use_input_delta",
    "tool_use_complete", "usage",          "stop",           "done"};
constexpr std::array<std::string_view, 2> kLlmChunkTags = {"text", "usage"};

// Reads the tag of an object tagged by its "type" member, wherever the member
// stands; the index of the tag among `tags`, or nullopt after a refusal.
template <std::size_t N>
std::optional<std::size_t> read_tag(const Node& node, Cursor& cursor, std::string_view union_name,
                                    const std::array<std::string_view, N>& tags) {
    if (node.kind != Node::Kind::Object) {
        cursor.invalid_type(node, "internally tagged enum " + std::string(union_name));
        return std::nullopt;
    }
    const Node::Member* tag = nullptr;
    for (const auto& member : node.members) {
        if (member.key != "type") continue;
        if (tag) {
            record::fail_duplicate(cursor, member);
            return std::nullopt;
        }
        tag = &member;
    }
    if (!tag) {
        record::fail_missing(cursor, node, "type");
        return std::nullopt;
    }
    auto step = cursor.enter_key("type");
    if (tag->value.kind != Node::Kind::String) {
        cursor.invalid_type(tag->value, "variant identifier");
        return std::nullopt;
    }
    for (std::size_t index = 0; index < N; ++index)
        if (tags[index] == tag->value.text) return index;
    record::fail_unknown_variant(cursor, tag->value, std::vector<std::string_view>(tags.begin(), tags.end()));
    return std::nullopt;
}

// Reads the alternative `Index` of the union's variant from the same object.
template <class Union, std::size_t Index>
bool read_alternative(const Node& node, Cursor& cursor, Union& out) {
    using Alternative = std::variant_alternative_t<Index, typename Union::Variant>;
    Alternative value{};
    if (!record::ValueCodec<Alternative>::read(node, cursor, value)) return false;
    out.value = std::move(value);
    return true;
}

template <class Union, std::size_t... Indices>
bool read_alternative_at(std::size_t index, const Node& node, Cursor& cursor, Union& out,
                         std::index_sequence<Indices...>) {
    bool is_read = false;
    ((index == Indices ? (is_read = read_alternative<Union, Indices>(node, cursor, out), true) : false) ||
     ...);
    return is_read;
}

template <class Union, std::size_t N>
bool read_union(const Node& node, Cursor& cursor, Union& out, std::string_view name,
                const std::array<std::string_view, N>& tags) {
    static_assert(std::variant_size_v<typename Union::Variant> == N);
    auto index = read_tag(node, cursor, name, tags);
    if (!index) return false;
    return read_alternative_at(*index, node, cursor, out, std::make_index_sequence<N>{});
}

template <class T>
ReadResult<T> read_text(std::string_view text) {
    return record::read<T>(text);
}

template <class T>
ReadResult<T> read_value(const nlohmann::json& value) {
    return record::read<T>(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// One writer for both forms: nlohmann::json keeps keys sorted, ordered_json
// keeps them in the order they are set, which is the declared order.
template <class Json>
Json json_value(const nlohmann::json& value) {
    if constexpr (std::is_same_v<Json, nlohmann::json>) {
        return value;
    } else {
        return Json(value);
    }
}

template <class Json>
Json image_source_json(const ImageSource& source) {
    Json out = Json::object();
    out["type"] = source.type;
    out["media_type"] = source.media_type;
    out["data"] = source.data;
    return out;
}

template <class Json>
struct BlockWriter {
    Json& out;
    void operator()(const TextBlock& block) { out["text"] = block.text; }
    void operator()(const ThinkingBlock& block) {
        out["text"] = block.text;
        if (block.signature) out["signature"] = *block.signature;
    }
    void operator()(const ToolUseBlock& block) {
        out["id"] = block.id;
        out["name"] = block.name;
        out["input"] = json_value<Json>(block.input);
    }
    void operator()(const ToolResultBlock& block) {
        out["tool_use_id"] = block.tool_use_id;
        out["content"] = block.content;
        if (block.is_error) out["is_error"] = *block.is_error;
        if (block.recovery) out["recovery"] = json_value<Json>(*block.recovery);
    }
    void operator()(const ImageBlock& block) { out["source"] = image_source_json<Json>(block.source); }
    void operator()(const FileUriBlock& block) {
        out["uri"] = block.uri;
        out["mime_type"] = block.mime_type;
    }
};

template <class Json>
Json block_json(const ContentBlock& block) {
    Json out = Json::object();
    out["type"] = block.tag();
    std::visit(BlockWriter<Json>{out}, block.value);
    return out;
}

template <class Json>
Json message_json(const Message& message) {
    Json out = Json::object();
    out["role"] = role_text(message.role);
    Json content = Json::array();
    for (const auto& block : message.content) content.push_back(block_json<Json>(block));
    out["content"] = std::move(content);
    return out;
}

template <class Json>
Json tool_json(const ToolDefinition& tool) {
    Json out = Json::object();
    out["name"] = tool.name;
    out["description"] = tool.description;
    out["input_schema"] = json_value<Json>(tool.input_schema);
    return out;
}

template <class Json>
Json request_json(const CompletionRequest& request) {
    Json out = Json::object();
    out["system"] = request.system ? Json(*request.system) : Json(nullptr);
    Json messages = Json::array();
    for (const auto& message : request.messages) messages.push_back(message_json<Json>(message));
    out["messages"] = std::move(messages);
    Json tools = Json::array();
    for (const auto& tool : request.tools) tools.push_back(tool_json<Json>(tool));
    out["tools"] = std::move(tools);
    out["max_tokens"] = request.max_tokens;
    out["model"] = request.model ? Json(*request.model) : Json(nullptr);
    if (request.reasoning_effort) out["reasoning_effort"] = *request.reasoning_effort;
    if (request.cache_checkpoint_index) out["cache_checkpoint_index"] = *request.cache_checkpoint_index;
    if (request.within_turn_cache_index) out["within_turn_cache_index"] = *request.within_turn_cache_index;
    return out;
}

template <class Json>
struct EventWriter {
    Json& out;
    void operator()(const event::TextDelta& event) { out["text"] = event.text; }
    void operator()(const event::ThinkingDelta& event) {
        out["text"] = event.text;
        if (event.signature) out["signature"] = *event.signature;
    }
    void operator()(const event::ToolUseStart& event) {
        out["id"] = event.id;
        out["name"] = event.name;
    }
    void operator()(const event::ToolUseInputDelta& event) { out["json"] = event.json; }
    void operator()(const event::ToolUseComplete& event) {
        out["id"] = event.id;
        out["name"] = event.name;
        out["input"] = json_value<Json>(event.input);
    }
    void operator()(const event::Usage& usage) {
        out["input_tokens"] = usage.input_tokens;
        out["output_tokens"] = usage.output_tokens;
        out["cache_creation_input_tokens"] = usage.cache_creation_input_tokens;
        out["cache_read_input_tokens"] = usage.cache_read_input_tokens;
    }
    void operator()(const event::Stop& stop) { out["reason"] = stop_reason_text(stop.reason); }
    void operator()(const event::Done&) {}
};

template <class Json>
Json event_json(const StreamEvent& event) {
    Json out = Json::object();
    out["type"] = event.tag();
    std::visit(EventWriter<Json>{out}, event.value);
    return out;
}

template <class Json>
Json chunk_json(const LlmChunk& item) {
    Json out = Json::object();
    if (const auto* text = item.get_if<chunk::Text>()) {
        out["type"] = "text";
        out["content"] = text->content;
    } else if (const auto* usage = item.get_if<chunk::Usage>()) {
        out["type"] = "usage";
        out["input_tokens"] = usage->input_tokens;
        out["output_tokens"] = usage->output_tokens;
    }
    return out;
}

void append_compact(std::string& out, const nlohmann::ordered_json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The unions' record hooks, so that lists of them read with their positions
// in every refusal ("[2]: missing field `text` ...").
bool read_json(const Node& node, Cursor& cursor, ContentBlock& out) {
    return read_union(node, cursor, out, "ContentBlock", kContentBlockTags);
}
void write_json(record::Writer& writer, const ContentBlock& value) {
    writer.raw(to_json_text(value));
}
bool read_json(const Node& node, Cursor& cursor, StreamEvent& out) {
    return read_union(node, cursor, out, "StreamEvent", kStreamEventTags);
}
void write_json(record::Writer& writer, const StreamEvent& value) {
    writer.raw(to_json_text(value));
}
bool read_json(const Node& node, Cursor& cursor, LlmChunk& out) {
    return read_union(node, cursor, out, "LlmChunk", kLlmChunkTags);
}
void write_json(record::Writer& writer, const LlmChunk& value) {
    writer.raw(to_json_text(value));
}

std::string_view role_text(Role role) {
    return role == Role::User ? "user" : "assistant";
}

std::string_view ContentBlock::tag() const {
    return kContentBlockTags[value.index()];
}
std::string_view StreamEvent::tag() const {
    return kStreamEventTags[value.index()];
}

std::optional<std::size_t> block_kind_from_tag(std::string_view tag) {
    for (std::size_t index = 0; index < kContentBlockTags.size(); ++index)
        if (kContentBlockTags[index] == tag) return index;
    return std::nullopt;
}

Message Message::user_text(std::string text) {
    return Message{Role::User, {TextBlock{std::move(text)}}};
}
Message Message::assistant_text(std::string text) {
    return Message{Role::Assistant, {TextBlock{std::move(text)}}};
}

std::vector<ToolDefinition> sorted_by_name(std::vector<ToolDefinition> tools) {
    std::ranges::stable_sort(tools, {}, &ToolDefinition::name);
    return tools;
}

std::string_view stop_reason_text(StopReason reason) {
    return to_string(reason);
}

std::optional<StopReason> stop_reason_from_text(std::string_view text) {
    for (auto reason : {StopReason::EndTurn, StopReason::ToolUse, StopReason::MaxTokens, StopReason::Error,
                        StopReason::Timeout})
        if (to_string(reason) == text) return reason;
    return std::nullopt;
}

ReadResult<ErrorEvent> ErrorEvent::from_slice(std::string_view bytes) {
    return read_text<ErrorEvent>(bytes);
}

std::string ErrorEvent::provider_or_gateway() const {
    return provider.value_or("gateway");
}

void to_json(nlohmann::json& out, const ImageSource& value) {
    out = image_source_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const ContentBlock& value) {
    out = block_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const Message& value) {
    out = message_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const ToolDefinition& value) {
    out = tool_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const CompletionRequest& value) {
    out = request_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const StreamEvent& value) {
    out = event_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const LlmChunk& value) {
    out = chunk_json<nlohmann::json>(value);
}
void to_json(nlohmann::json& out, const ErrorEvent& value) {
    out = nlohmann::json::object();
    out["status"] = value.status;
    out["message"] = value.message;
    if (value.provider) out["provider"] = *value.provider;
}

void append_json_text(std::string& out, const ImageSource& value) {
    append_compact(out, image_source_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const ContentBlock& value) {
    append_compact(out, block_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const Message& value) {
    append_compact(out, message_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const ToolDefinition& value) {
    append_compact(out, tool_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const CompletionRequest& value) {
    append_compact(out, request_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const StreamEvent& value) {
    append_compact(out, event_json<nlohmann::ordered_json>(value));
}
void append_json_text(std::string& out, const LlmChunk& value) {
    append_compact(out, chunk_json<nlohmann::ordered_json>(value));
}

ReadResult<ContentBlock> read_content_block(std::string_view text) {
    return read_text<ContentBlock>(text);
}
ReadResult<ContentBlock> read_content_block(const nlohmann::json& value) {
    return read_value<ContentBlock>(value);
}
ReadResult<std::vector<ContentBlock>> read_content_blocks(std::string_view text) {
    return read_text<std::vector<ContentBlock>>(text);
}
ReadResult<std::vector<ContentBlock>> read_content_blocks(const nlohmann::json& value) {
    return read_value<std::vector<ContentBlock>>(value);
}
ReadResult<StreamEvent> read_stream_event(std::string_view text) {
    return read_text<StreamEvent>(text);
}
ReadResult<LlmChunk> read_llm_chunk(std::string_view text) {
    return read_text<LlmChunk>(text);
}

}  // namespace llm_core
