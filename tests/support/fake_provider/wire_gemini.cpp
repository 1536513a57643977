// Gemini content generation: GenerateContentResponse chunks as server-sent
// events (alt=sse), as one JSON array (a stream request without alt=sse), or
// one response (generateContent). Function calls travel whole, never in
// fragments; usageMetadata and the finish reason ride on the last chunk.

#include <fmt/format.h>

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider::wire {

using nlohmann::json;

namespace {

std::string finish_reason(const Reply& reply) {
    const std::string reason = reply.neutral_stop_reason();
    if (reason == "end_turn" || reason == "tool_use") return "STOP";
    if (reason == "max_tokens") return "MAX_TOKENS";
    return reason;
}

std::string status_text(int status) {
    switch (status) {
        case 400:
            return "INVALID_ARGUMENT";
        case 401:
            return "UNAUTHENTICATED";
        case 403:
            return "PERMISSION_DENIED";
        case 404:
            return "NOT_FOUND";
        case 429:
            return "RESOURCE_EXHAUSTED";
        case 503:
            return "UNAVAILABLE";
        case 504:
            return "DEADLINE_EXCEEDED";
        default:
            return "INTERNAL";
    }
}

json error_body(int status, std::string_view message) {
    return {{"error", {{"code", status}, {"message", message}, {"status", status_text(status)}}}};
}

json part_of(const Piece& piece) {
    switch (piece.kind) {
        case Piece::Kind::text:
            return {{"text", piece.text}};
        case Piece::Kind::thinking:
            return {{"text", piece.text}, {"thought", true}};
        case Piece::Kind::tool_call:
            return {{"functionCall", {{"name", piece.tool_call.name}, {"args", piece.tool_call.arguments}}}};
    }
    return json::object();
}

json usage_metadata(const Usage& usage) {
    return {{"promptTokenCount", usage.input_tokens},
            {"candidatesTokenCount", usage.output_tokens},
            {"totalTokenCount", usage.input_tokens + usage.output_tokens}};
}

class GeminiChunks {
public:
    GeminiChunks(const Context& context)
        : context_(context), response_id_(fmt::format("fake-{}", context.take_id())) {}

    json chunk(json parts) const {
        json candidate = {{"content", {{"parts", std::move(parts)}, {"role", "model"}}}, {"index", 0}};
        return {{"candidates", json::array({candidate})},
                {"modelVersion", context_.model},
                {"responseId", response_id_}};
    }

    json last(const Reply& reply) const {
        json value = chunk(json::array({{{"text", ""}}}));
        value["candidates"][0]["finishReason"] = finish_reason(reply);
        value["usageMetadata"] = usage_metadata(reply.usage);
        return value;
    }

private:
    const Context& context_;
    std::string response_id_;
};

class GeminiStream : public StreamRenderer {
public:
    GeminiStream(const Reply& reply, const Context& context, bool is_sse)
        : reply_(reply), chunks_(context), is_sse_(is_sse) {}

    std::vector<std::string> opening() override {
        return is_sse_ ? std::vector<std::string>{} : std::vector{std::string("[")};
    }

    std::vector<std::string> piece(const Piece& piece) override {
        return {frame(chunks_.chunk(json::array({part_of(piece)})))};
    }

    std::vector<std::string> closing() override {
        std::vector<std::string> frames = {frame(chunks_.last(reply_))};
        if (!is_sse_) frames.push_back("\n]");
        return frames;
    }

    std::string error(const StreamError& error) override {
        return frame(error_body(error.status, error.message));
    }

private:
    // The service ends its events with CRLF pairs, which clients must accept.
    std::string frame(const json& value) {
        if (is_sse_) return "data: " + value.dump() + "\r\n\r\n";
        std::string text = (is_first_ ? "" : ",\r\n") + value.dump();
        is_first_ = false;
        return text;
    }

    const Reply& reply_;
    GeminiChunks chunks_;
    bool is_sse_;
    bool is_first_ = true;
};

json whole_response(const Reply& reply, const Context& context) {
    json parts = json::array();
    for (const auto& piece : reply.pieces) {
        if (piece.kind == Piece::Kind::text && !parts.empty() && parts.back().contains("text") &&
            !parts.back().contains("thought"))
            parts.back()["text"] = parts.back()["text"].get<std::string>() + piece.text;
        else
            parts.push_back(part_of(piece));
    }
    GeminiChunks chunks(context);
    json value = chunks.chunk(std::move(parts));
    value["candidates"][0]["finishReason"] = finish_reason(reply);
    value["usageMetadata"] = usage_metadata(reply.usage);
    return value;
}

}  // namespace

Plan gemini_generate(const Reply& reply, const Context& context, GeminiForm form) {
    if (form == GeminiForm::single) return Plan::json(200, whole_response(reply, context));
    const bool is_sse = form == GeminiForm::sse;
    GeminiStream renderer(reply, context, is_sse);
    HeaderList headers = {{"content-type", is_sse ? "text/event-stream" : "application/json; charset=UTF-8"}};
    return Plan{
        .status = 200, .headers = std::move(headers), .is_stream = true, .frames = assemble(renderer, reply)};
}

Plan gemini_error(int status, std::string_view message) {
    return Plan::json(status, error_body(status, message));
}

}  // namespace support::fake_provider::wire
