#pragma once

// How a canned reply becomes the bytes of one protocol's answer. Internal to
// the fake provider: each protocol file renders a reply into a plan, and the
// server writes the plan with the reply's faults applied.

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_provider/fake_provider_server.hpp"

namespace support::fake_provider::wire {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Frame {
    std::string bytes;
    Milliseconds delay_before{0};
};

// A whole body (sent with content-length) or a stream of frames (sent with
// chunked transfer encoding, one chunk per frame).
struct Plan {
    int status = 200;
    HeaderList headers;  // content-type and the protocol's own headers
    bool is_stream = false;
    std::vector<Frame> frames;

    static Plan json(int status, const nlohmann::json& body, HeaderList headers = {});
    static Plan empty(int status);
};

// What a renderer needs besides the reply: the parsed request and the
// server's settings and id counter.
struct Context {
    const nlohmann::json& request;  // the body, null when not JSON
    std::string model;              // from the body or the path
    const Options& options;
    std::atomic<std::uint64_t>& next_id;

    std::uint64_t take_id() const { return next_id.fetch_add(1) + 1; }
};

// The pieces of a stream in one protocol; `assemble` puts them in order and
// ends the stream early with the error event that the reply asks for.
class StreamRenderer {
public:
    virtual ~StreamRenderer() = default;
    virtual std::vector<std::string> opening() { return {}; }
    virtual std::vector<std::string> piece(const Piece& piece) = 0;
    virtual std::vector<std::string> closing() = 0;
    virtual std::string error(const StreamError& error) = 0;
};
std::vector<Frame> assemble(StreamRenderer& renderer, const Reply& reply);

// Server-sent event text: "event: <name>\n" when named, "data: <json>\n\n".
std::string sse(const nlohmann::json& data, std::string_view event = {});
std::string ndjson(const nlohmann::json& line);

// The tool calls of a reply with their ids filled in ("<prefix><n>").
std::vector<ToolCall> tool_calls_with_ids(const Reply& reply, const Context& context,
                                          std::string_view prefix);

// An embedding for a text: the reply's own, or a vector of the configured
// width that depends only on the text.
std::vector<float> embedding_for(const Reply& reply, std::string_view text, const Options& options);

std::string status_reason(int status);
std::string rfc3339_now();

// Each protocol: the answer to one request. `stream` tells whether the
// request asked for a stream.
Plan anthropic_messages(const Reply& reply, const Context& context, bool stream);
Plan anthropic_error(int status, std::string_view message);

enum class GeminiForm { sse, json_array, single };
Plan gemini_generate(const Reply& reply, const Context& context, GeminiForm form);
Plan gemini_error(int status, std::string_view message);

Plan openai_chat(const Reply& reply, const Context& context, bool stream);
Plan openai_embeddings(const Reply& reply, const Context& context);
Plan openai_models(const Options& options);
Plan openai_error(int status, std::string_view message);

Plan ollama_chat(const Reply& reply, const Context& context, bool stream);
Plan ollama_generate(const Reply& reply, const Context& context, bool stream);
Plan ollama_embed(const Reply& reply, const Context& context);
Plan ollama_embeddings(const Reply& reply, const Context& context);
Plan ollama_tags(const Options& options);
Plan ollama_ps(const std::vector<std::string>& loaded_models);
Plan ollama_error(int status, std::string_view message);

Plan gateway_conversation(const Reply& reply, const Context& context);
Plan gateway_completion(const Reply& reply, const Context& context);
Plan gateway_error(int status, std::string_view message);

}  // namespace support::fake_provider::wire
