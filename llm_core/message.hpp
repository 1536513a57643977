#pragma once

// The provider-neutral conversation model: messages made of content blocks,
// tool definitions, the request of one conversation call, the events a
// provider streams back, the items of a one-shot completion, and their one
// JSON form. Stored conversations and every provider client share it.
//
// JSON: a tagged union is one object whose "type" holds the tag, its fields
// beside it. Readers are strict: unknown keys are skipped, a key given twice
// or a required key missing refuses the whole value, an unknown tag is refused
// with the list of accepted tags. Refusals are record::ReadError values, whose
// `reason` is the bare text ("missing field `text`") and whose message() adds
// the location.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/record.hpp"

namespace llm_core {

using ReadError = orvel_backend::record::ReadError;
template <class T>
using ReadResult = std::expected<T, ReadError>;

enum class Role { User, Assistant };
std::string_view role_text(Role role);  // "user", "assistant"

// An image given inline. All three are opaque texts.
struct ImageSource {
    std::string type;
    std::string media_type;
    std::string data;
    bool operator==(const ImageSource&) const = default;
};

struct TextBlock {
    std::string text;
    bool operator==(const TextBlock&) const = default;
};
struct ThinkingBlock {
    std::string text;  // written under "text", not "thinking"
    std::optional<std::string> signature;
    bool operator==(const ThinkingBlock&) const = default;
};
struct ToolUseBlock {
    std::string id;
    std::string name;
    nlohmann::json input;  // any JSON value, null included
    bool operator==(const ToolUseBlock&) const = default;
};
struct ToolResultBlock {
    std::string tool_use_id;
    std::string content;  // always one text, never a list of blocks
    std::optional<bool> is_error;
    std::optional<nlohmann::json> recovery;  // carried, not interpreted; never holds null
    bool operator==(const ToolResultBlock&) const = default;
};
struct ImageBlock {
    ImageSource source;
    bool operator==(const ImageBlock&) const = default;
};
struct FileUriBlock {
    std::string uri;
    std::string mime_type;
    bool operator==(const FileUriBlock&) const = default;
};

// One block of a message. The alternatives' order is the kind number.
struct ContentBlock {
    using Variant =
        std::variant<TextBlock, ThinkingBlock, ToolUseBlock, ToolResultBlock, ImageBlock, FileUriBlock>;
    Variant value;

    ContentBlock() = default;
    template <class Block>
    requires std::is_constructible_v<Variant, Block&&> ContentBlock(Block&& block)
        : value(std::forward<Block>(block)) {}

    template <class Block>
    const Block* get_if() const {
        return std::get_if<Block>(&value);
    }
    template <class Block>
    Block* get_if() {
        return std::get_if<Block>(&value);
    }
    std::string_view tag() const;  // "text", "thinking", ...
    bool operator==(const ContentBlock&) const = default;
};

// The tags in kind order: "text", "thinking", "tool_use", "tool_result", "image", "file_uri".
std::optional<std::size_t> block_kind_from_tag(std::string_view tag);

struct Message {
    Role role = Role::User;
    std::vector<ContentBlock> content;

    // A user message of exactly one text block (an empty text included).
    static Message user_text(std::string text);
    static Message assistant_text(std::string text);
    bool operator==(const Message&) const = default;
};

struct ToolDefinition {
    std::string name;
    std::string description;
    nlohmann::json input_schema;
    bool operator==(const ToolDefinition&) const = default;
};

// Tools in ascending byte order of their names, the order every client sends
// them in: a stable order keeps the provider's prompt cache valid from one
// call to the next.
std::vector<ToolDefinition> sorted_by_name(std::vector<ToolDefinition> tools);

enum class StopReason { EndTurn, ToolUse, MaxTokens, Error, Timeout };
std::string_view stop_reason_text(StopReason reason);  // "end_turn", ...
std::optional<StopReason> stop_reason_from_text(std::string_view text);

struct CompletionRequest {
    std::optional<std::string> system;
    std::vector<Message> messages;
    std::vector<ToolDefinition> tools;
    std::uint32_t max_tokens = 0;
    std::optional<std::string> model;  // none: the provider's own default
    std::optional<std::string> reasoning_effort;
    // Positions in `messages` whose last block closes a prefix a provider
    // with prompt caching may cache.
    std::optional<std::size_t> cache_checkpoint_index;
    std::optional<std::size_t> within_turn_cache_index;
    bool operator==(const CompletionRequest&) const = default;
};

// Events of a streamed conversation answer.
namespace event {
struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
};
struct ThinkingDelta {
    std::string text;  // may be empty (a signature alone)
    std::optional<std::string> signature;
    bool operator==(const ThinkingDelta&) const = default;
};
struct ToolUseStart {
    std::string id;
    std::string name;
    bool operator==(const ToolUseStart&) const = default;
};
struct ToolUseInputDelta {
    std::string json;  // the next raw fragment of the arguments
    bool operator==(const ToolUseInputDelta&) const = default;
};
// The event a consumer acts on: the call with its whole, parsed arguments.
struct ToolUseComplete {
    std::string id;
    std::string name;
    nlohmann::json input;
    bool operator==(const ToolUseComplete&) const = default;
};
struct Usage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    std::uint32_t cache_read_input_tokens = 0;
    bool operator==(const Usage&) const = default;
};
struct Stop {
    StopReason reason = StopReason::EndTurn;
    bool operator==(const Stop&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};
}  // namespace event

struct StreamEvent {
    using Variant =
        std::variant<event::TextDelta, event::ThinkingDelta, event::ToolUseStart, event::ToolUseInputDelta,
                     event::ToolUseComplete, event::Usage, event::Stop, event::Done>;
    Variant value;

    StreamEvent() = default;
    template <class Event>
    requires std::is_constructible_v<Variant, Event&&> StreamEvent(Event&& event)
        : value(std::forward<Event>(event)) {}

    template <class Event>
    const Event* get_if() const {
        return std::get_if<Event>(&value);
    }
    std::string_view tag() const;  // "text_delta", ...
    bool operator==(const StreamEvent&) const = default;
};

// Items of a one-shot completion.
namespace chunk {
struct Text {
    std::string content;
    bool operator==(const Text&) const = default;
};
struct Usage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    bool operator==(const Usage&) const = default;
};
}  // namespace chunk

struct LlmChunk {
    using Variant = std::variant<chunk::Text, chunk::Usage>;
    Variant value;

    LlmChunk() = default;
    template <class Chunk>
    requires std::is_constructible_v<Variant, Chunk&&> LlmChunk(Chunk&& chunk)
        : value(std::forward<Chunk>(chunk)) {}

    template <class Chunk>
    const Chunk* get_if() const {
        return std::get_if<Chunk>(&value);
    }
    bool operator==(const LlmChunk&) const = default;
};

// The error record a hosted gateway sends in its stream when a call fails.
struct ErrorEvent {
    std::uint16_t status = 0;
    std::string message;
    std::optional<std::string> provider;

    // The whole buffer must hold one JSON object; white space may follow it.
    static ReadResult<ErrorEvent> from_slice(std::string_view bytes);
    // The provider's name, or "gateway" when the record names none.
    std::string provider_or_gateway() const;
    bool operator==(const ErrorEvent&) const = default;
};

// Writing. The value forms (nlohmann::json, through to_json) keep object keys
// sorted, as every in-memory JSON object does; the text forms are compact and
// list keys in declared order. Absent optional fields are left out, except
// `system` and `model` of a CompletionRequest, which are written as null.
void to_json(nlohmann::json& out, const ImageSource& value);
void to_json(nlohmann::json& out, const ContentBlock& value);
void to_json(nlohmann::json& out, const Message& value);
void to_json(nlohmann::json& out, const ToolDefinition& value);
void to_json(nlohmann::json& out, const CompletionRequest& value);
void to_json(nlohmann::json& out, const StreamEvent& value);
void to_json(nlohmann::json& out, const LlmChunk& value);
void to_json(nlohmann::json& out, const ErrorEvent& value);

// Appends the compact text (declared key order) to `out`.
void append_json_text(std::string& out, const ImageSource& value);
void append_json_text(std::string& out, const ContentBlock& value);
void append_json_text(std::string& out, const Message& value);
void append_json_text(std::string& out, const ToolDefinition& value);
void append_json_text(std::string& out, const CompletionRequest& value);
void append_json_text(std::string& out, const StreamEvent& value);
void append_json_text(std::string& out, const LlmChunk& value);

template <class T>
std::string to_json_text(const T& value) {
    std::string out;
    append_json_text(out, value);
    return out;
}

// Reading, from JSON text (where a repeated key can still be seen) or from a
// parsed value (a column read through nlohmann::json has already lost any
// repeated key).
ReadResult<ContentBlock> read_content_block(std::string_view text);
ReadResult<ContentBlock> read_content_block(const nlohmann::json& value);
// A JSON array of blocks; the first refused element refuses the whole list.
ReadResult<std::vector<ContentBlock>> read_content_blocks(std::string_view text);
ReadResult<std::vector<ContentBlock>> read_content_blocks(const nlohmann::json& value);
ReadResult<StreamEvent> read_stream_event(std::string_view text);
ReadResult<LlmChunk> read_llm_chunk(std::string_view text);

}  // namespace llm_core
