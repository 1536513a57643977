// Anthropic Messages: a server-sent-event stream of message_start, content
// blocks (text, thinking with its signature, tool_use with input_json_delta
// fragments), message_delta with the stop reason and usage, message_stop; or
// one message object when the request does not stream.

#include <fmt/format.h>

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider::wire {

using nlohmann::json;

namespace {

json usage_json(const Usage& usage, std::uint32_t output_tokens) {
    return {{"input_tokens", usage.input_tokens},
            {"cache_creation_input_tokens", usage.cache_creation_input_tokens},
            {"cache_read_input_tokens", usage.cache_read_input_tokens},
            {"output_tokens", output_tokens}};
}

std::string error_type_for(int status) {
    switch (status) {
        case 400:
            return "invalid_request_error";
        case 401:
            return "authentication_error";
        case 403:
            return "permission_error";
        case 404:
            return "not_found_error";
        case 413:
            return "request_too_large";
        case 429:
            return "rate_limit_error";
        case 529:
            return "overloaded_error";
        default:
            return "api_error";
    }
}

json error_body(std::string_view type, std::string_view message) {
    return {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}};
}

class AnthropicStream : public StreamRenderer {
public:
    AnthropicStream(const Reply& reply, const Context& context)
        : reply_(reply), context_(context), calls_(tool_calls_with_ids(reply, context, "toolu_fake_")) {}

    std::vector<std::string> opening() override {
        json message = {{"id", fmt::format("msg_fake_{}", context_.take_id())},
                        {"type", "message"},
                        {"role", "assistant"},
                        {"model", context_.model},
                        {"content", json::array()},
                        {"stop_reason", nullptr},
                        {"stop_sequence", nullptr},
                        {"usage", usage_json(reply_.usage, 1)}};
        return {sse({{"type", "message_start"}, {"message", message}}, "message_start"),
                sse({{"type", "ping"}}, "ping")};
    }

    std::vector<std::string> piece(const Piece& piece) override {
        std::vector<std::string> events;
        const bool continues_text = piece.kind == Piece::Kind::text && open_kind_ == Piece::Kind::text;
        if (!continues_text) {
            close_block(events);
            open_block(piece, events);
        }
        switch (piece.kind) {
            case Piece::Kind::text:
                events.push_back(delta({{"type", "text_delta"}, {"text", piece.text}}));
                break;
            case Piece::Kind::thinking:
                events.push_back(delta({{"type", "thinking_delta"}, {"thinking", piece.text}}));
                events.push_back(delta({{"type", "signature_delta"}, {"signature", "fake-signature"}}));
                close_block(events);
                break;
            case Piece::Kind::tool_call: {
                const ToolCall& call = calls_[next_call_ - 1];
                auto fragments = call.fragments;
                if (fragments.empty()) {
                    std::string text = call.arguments_text();
                    fragments = {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
                }
                for (const auto& fragment : fragments)
                    events.push_back(delta({{"type", "input_json_delta"}, {"partial_json", fragment}}));
                close_block(events);
                break;
            }
        }
        return events;
    }

    std::vector<std::string> closing() override {
        std::vector<std::string> events;
        close_block(events);
        json message_delta = {
            {"type", "message_delta"},
            {"delta", {{"stop_reason", reply_.neutral_stop_reason()}, {"stop_sequence", nullptr}}},
            {"usage", {{"output_tokens", reply_.usage.output_tokens}}}};
        events.push_back(sse(message_delta, "message_delta"));
        events.push_back(sse({{"type", "message_stop"}}, "message_stop"));
        return events;
    }

    std::string error(const StreamError& error) override {
        return sse(error_body(error.type, error.message), "error");
    }

private:
    std::string delta(json delta_value) {
        return sse({{"type", "content_block_delta"}, {"index", index_}, {"delta", std::move(delta_value)}},
                   "content_block_delta");
    }

    void open_block(const Piece& piece, std::vector<std::string>& events) {
        json block;
        switch (piece.kind) {
            case Piece::Kind::text:
                block = {{"type", "text"}, {"text", ""}};
                break;
            case Piece::Kind::thinking:
                block = {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}};
                break;
            case Piece::Kind::tool_call: {
                const ToolCall& call = calls_[next_call_++];
                block = {
                    {"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", json::object()}};
                break;
            }
        }
        index_ = next_index_++;
        open_kind_ = piece.kind;
        is_open_ = true;
        events.push_back(sse({{"type", "content_block_start"}, {"index", index_}, {"content_block", block}},
                             "content_block_start"));
    }

    void close_block(std::vector<std::string>& events) {
        if (!is_open_) return;
        events.push_back(sse({{"type", "content_block_stop"}, {"index", index_}}, "content_block_stop"));
        is_open_ = false;
        open_kind_.reset();
    }

    const Reply& reply_;
    const Context& context_;
    std::vector<ToolCall> calls_;
    std::size_t next_call_ = 0;
    int next_index_ = 0;
    int index_ = 0;
    bool is_open_ = false;
    std::optional<Piece::Kind> open_kind_;
};

json whole_message(const Reply& reply, const Context& context) {
    auto calls = tool_calls_with_ids(reply, context, "toolu_fake_");
    std::size_t next_call = 0;
    json content = json::array();
    for (const auto& piece : reply.pieces) {
        switch (piece.kind) {
            case Piece::Kind::text:
                if (!content.empty() && content.back()["type"] == "text")
                    content.back()["text"] = content.back()["text"].get<std::string>() + piece.text;
                else
                    content.push_back({{"type", "text"}, {"text", piece.text}});
                break;
            case Piece::Kind::thinking:
                content.push_back(
                    {{"type", "thinking"}, {"thinking", piece.text}, {"signature", "fake-signature"}});
                break;
            case Piece::Kind::tool_call: {
                const ToolCall& call = calls[next_call++];
                content.push_back(
                    {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
                break;
            }
        }
    }
    return {{"id", fmt::format("msg_fake_{}", context.take_id())},
            {"type", "message"},
            {"role", "assistant"},
            {"model", context.model},
            {"content", content},
            {"stop_reason", reply.neutral_stop_reason()},
            {"stop_sequence", nullptr},
            {"usage", usage_json(reply.usage, reply.usage.output_tokens)}};
}

}  // namespace

Plan anthropic_messages(const Reply& reply, const Context& context, bool stream) {
    HeaderList headers = {{"request-id", fmt::format("req_fake_{}", context.take_id())}};
    if (!stream) return Plan::json(200, whole_message(reply, context), std::move(headers));
    AnthropicStream renderer(reply, context);
    headers.emplace_back("content-type", "text/event-stream");
    headers.emplace_back("cache-control", "no-cache");
    return Plan{
        .status = 200, .headers = std::move(headers), .is_stream = true, .frames = assemble(renderer, reply)};
}

Plan anthropic_error(int status, std::string_view message) {
    return Plan::json(status, error_body(error_type_for(status), message));
}

}  // namespace support::fake_provider::wire
