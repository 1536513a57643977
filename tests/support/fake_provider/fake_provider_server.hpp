#pragma once

// A scriptable stand-in for the language-model services on 127.0.0.1.
//
// One canned reply is written once, in provider-neutral terms (text pieces,
// thinking, tool calls with their argument fragments, usage, stop reason), and
// rendered in whichever wire protocol the request that takes it arrives in:
//
//   Anthropic Messages   POST /v1/messages                     SSE or JSON
//   Gemini               POST /v1beta/models/{m}:streamGenerateContent?alt=sse
//                        POST /v1beta/models/{m}:generateContent
//   OpenAI-compatible    POST {prefix}/chat/completions         SSE + [DONE] or JSON
//                        POST {prefix}/embeddings, GET {prefix}/models
//   Ollama               POST /api/chat, /api/generate (NDJSON or JSON)
//                        POST /api/embed, /api/embeddings, GET /api/tags, /api/ps
//   hosted gateway       POST /v1/stream-completion, /v1/stream-conversation (NDJSON)
//                        PUT  /v1/keys/{user_id}/active          204
//
// The OpenAI-compatible routes match any path prefix ("/v1", "/openai/v1",
// "/api/v1", ...), so one server stands in for every preset's base URL.
//
// Replies wait in a first-in first-out queue; a request that finds it empty
// gets the default reply. Listings (models, tags, ps), the gateway's key call
// and Ollama load/unload calls (a generate or embed request without prompt or
// input) never take a queued reply. Every request except the control routes
// is recorded.
//
// Faults ride on a reply: an error status with body and headers instead of the
// answer, an error event in the middle of the stream, a connection cut after a
// number of body bytes or right after a given text, stalls before the head,
// before the body or before any piece, and multi-byte characters split across
// two writes. Streams are sent with chunked transfer encoding, so a cut is a
// broken body for the client and never looks like a normal end.
//
// Control routes, for scripting from another process (the standalone
// executable): POST /_fake/replies (a reply or an array of replies as JSON,
// queued), DELETE /_fake/replies, PUT /_fake/default-reply, GET
// /_fake/requests, DELETE /_fake/requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::fake_provider {

using Milliseconds = std::chrono::milliseconds;

struct ToolCall {
    std::string id{};  // empty: made up per protocol ("toolu_fake_1", "call_fake_1", ...)
    std::string name{};
    nlohmann::json arguments = nlohmann::json::object();
    // How the arguments travel in protocols that stream them in pieces
    // (Anthropic, OpenAI, gateway). Empty: the compact JSON text of
    // `arguments` cut in two. When given, their concatenation is the
    // arguments text as sent, even when it is not valid JSON.
    std::vector<std::string> fragments{};

    // The arguments text as sent in streamed protocols.
    std::string arguments_text() const;
};

// One step of a reply. Consecutive text pieces form one content block.
struct Piece {
    enum class Kind { text, thinking, tool_call };
    Kind kind = Kind::text;
    std::string text{};  // text or thinking
    ToolCall tool_call{};
    Milliseconds delay_before{0};  // pause before the piece's first byte

    static Piece of_text(std::string text, Milliseconds delay_before = Milliseconds{0});
    static Piece of_thinking(std::string text, Milliseconds delay_before = Milliseconds{0});
    static Piece of_tool_call(ToolCall call, Milliseconds delay_before = Milliseconds{0});
};

struct Usage {
    std::uint32_t input_tokens = 10;
    std::uint32_t output_tokens = 5;
    std::uint32_t cache_creation_input_tokens = 0;  // Anthropic and gateway only
    std::uint32_t cache_read_input_tokens = 0;      // Anthropic and gateway only
};

// Instead of the answer: this status, with this body and these headers. An
// empty body is replaced by the protocol's own error body for the status.
struct StatusFault {
    int status = 500;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // e.g. {"retry-after", "2"}
};

// An error event after this many pieces, then the end of the body (the
// Anthropic "error" event, an OpenAI or Gemini error payload, an Ollama
// {"error"} line, a gateway error record).
struct StreamError {
    std::size_t after_pieces = 0;
    int status = 529;
    std::string type = "overloaded_error";
    std::string message = "Overloaded";
};

struct Faults {
    std::optional<StatusFault> status{};
    std::optional<StreamError> stream_error{};
    // The connection is closed once this many body bytes (the payload, not
    // counting the chunk framing) have been written, or right after the first
    // occurrence of the text in the body; the chunk that holds the cut is
    // announced whole and sent in part, so the client sees a broken body.
    std::optional<std::size_t> cut_after_bytes{};
    std::optional<std::string> cut_after_text{};
    Milliseconds stall_before_head{0};
    Milliseconds stall_before_body{0};  // after the head, before the first byte
    // Every write holding a multi-byte UTF-8 character is sent as two chunks,
    // cut inside that character, with a pause between them.
    bool split_multibyte_characters = false;
};

struct Reply {
    std::vector<Piece> pieces{};
    Usage usage{};
    // Neutral "end_turn", "tool_use" or "max_tokens", mapped per protocol
    // (Gemini "STOP"/"MAX_TOKENS", OpenAI "stop"/"tool_calls"/"length",
    // Ollama "stop"/"length"); any other text is sent as it is. Absent:
    // "tool_use" when the reply calls a tool, else "end_turn".
    std::optional<std::string> stop_reason{};
    Milliseconds chunk_delay{0};  // pause before every chunk of a stream
    // Answer of embedding requests; empty: a vector of the server's
    // embedding width derived from the input text.
    std::vector<float> embedding{};
    Faults faults{};

    // Builders for the common cases.
    static Reply text(std::string text);
    static Reply text_and_tool(std::string text, ToolCall call);
    static Reply failing(int status, std::string body = {},
                         std::vector<std::pair<std::string, std::string>> headers = {});

    std::string full_text() const;  // the text pieces joined
    bool has_tool_calls() const;
    std::string neutral_stop_reason() const;

    nlohmann::json to_json() const;
    // Throws nlohmann::json::exception on a malformed reply.
    static Reply from_json(const nlohmann::json& value);
};

enum class Protocol { anthropic, gemini, openai, ollama, gateway, control, unknown };
std::string_view protocol_name(Protocol protocol);

struct RecordedRequest {
    Protocol protocol = Protocol::unknown;
    std::string method{};
    std::string target{};  // path and query as received
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
    nlohmann::json json() const;  // the body parsed; null when it is not JSON
    nlohmann::json to_json() const;
};

struct Options {
    std::uint16_t port = 0;  // 0: a free port
    std::string model_name = "fake-model";
    std::vector<std::string> models = {"fake-model"};  // /v1/models, /api/tags
    std::size_t embedding_dimensions = 8;
    Milliseconds split_pause{40};  // between the halves of a split character
};

class FakeProviderServer {
public:
    // Binds 127.0.0.1 and serves on its own threads until destroyed; throws
    // std::system_error when the port cannot be bound.
    explicit FakeProviderServer(Options options = {});
    ~FakeProviderServer();
    FakeProviderServer(const FakeProviderServer&) = delete;
    FakeProviderServer& operator=(const FakeProviderServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"

    void enqueue(Reply reply);
    void set_default_reply(Reply reply);
    std::size_t queued() const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false on time-out.
    bool wait_for_requests(std::size_t count, Milliseconds timeout = Milliseconds{10'000}) const;
    void clear_requests();

    // Ends every open connection and stall at once and stops serving.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace support::fake_provider
