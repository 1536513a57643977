// The hosted gateway: the system's own stream items, one JSON object per
// line. A conversation answers with StreamEvent lines (text_delta,
// thinking_delta, tool_use_start, tool_use_input_delta, tool_use_complete,
// usage, stop, done), a completion with LlmChunk lines (text, usage); a
// failure inside the stream is an error record.

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider::wire {

using nlohmann::json;

namespace {

const HeaderList kNdjson = {{"content-type", "application/x-ndjson"}};

std::string error_record(const StreamError& error) {
    return ndjson({{"type", "error"}, {"status", error.status}, {"message", error.message}});
}

class ConversationStream : public StreamRenderer {
public:
    ConversationStream(const Reply& reply, const Context& context)
        : reply_(reply), calls_(tool_calls_with_ids(reply, context, "call_fake_")) {}

    std::vector<std::string> piece(const Piece& piece) override {
        switch (piece.kind) {
            case Piece::Kind::text:
                return {ndjson({{"type", "text_delta"}, {"text", piece.text}})};
            case Piece::Kind::thinking:
                return {ndjson({{"type", "thinking_delta"}, {"text", piece.text}})};
            case Piece::Kind::tool_call:
                break;
        }
        const ToolCall& call = calls_[next_call_++];
        auto fragments = call.fragments;
        if (fragments.empty()) fragments = {call.arguments_text()};
        std::vector<std::string> lines = {
            ndjson({{"type", "tool_use_start"}, {"id", call.id}, {"name", call.name}})};
        for (const auto& fragment : fragments)
            lines.push_back(ndjson({{"type", "tool_use_input_delta"}, {"json", fragment}}));
        lines.push_back(ndjson({{"type", "tool_use_complete"},
                                {"id", call.id},
                                {"name", call.name},
                                {"input", call.arguments}}));
        return lines;
    }

    std::vector<std::string> closing() override {
        const Usage& usage = reply_.usage;
        return {ndjson({{"type", "usage"},
                        {"input_tokens", usage.input_tokens},
                        {"output_tokens", usage.output_tokens},
                        {"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                        {"cache_read_input_tokens", usage.cache_read_input_tokens}}),
                ndjson({{"type", "stop"}, {"reason", reply_.neutral_stop_reason()}}),
                ndjson({{"type", "done"}})};
    }

    std::string error(const StreamError& error) override { return error_record(error); }

private:
    const Reply& reply_;
    std::vector<ToolCall> calls_;
    std::size_t next_call_ = 0;
};

class CompletionStream : public StreamRenderer {
public:
    explicit CompletionStream(const Reply& reply) : reply_(reply) {}

    std::vector<std::string> piece(const Piece& piece) override {
        if (piece.kind != Piece::Kind::text) return {};
        return {ndjson({{"type", "text"}, {"content", piece.text}})};
    }

    std::vector<std::string> closing() override {
        return {ndjson({{"type", "usage"},
                        {"input_tokens", reply_.usage.input_tokens},
                        {"output_tokens", reply_.usage.output_tokens}})};
    }

    std::string error(const StreamError& error) override { return error_record(error); }

private:
    const Reply& reply_;
};

}  // namespace

Plan gateway_conversation(const Reply& reply, const Context& context) {
    ConversationStream renderer(reply, context);
    return Plan{.status = 200, .headers = kNdjson, .is_stream = true, .frames = assemble(renderer, reply)};
}

Plan gateway_completion(const Reply& reply, const Context&) {
    CompletionStream renderer(reply);
    return Plan{.status = 200, .headers = kNdjson, .is_stream = true, .frames = assemble(renderer, reply)};
}

Plan gateway_error(int status, std::string_view message) {
    Plan plan{
        .status = status, .headers = {{"content-type", "text/plain"}}, .is_stream = false, .frames = {}};
    plan.frames.push_back(Frame{.bytes = std::string(message), .delay_before = Milliseconds{0}});
    return plan;
}

}  // namespace support::fake_provider::wire
