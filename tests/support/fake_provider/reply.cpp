// The canned reply, its JSON form (the standalone server takes replies over
// HTTP) and the record of a received request.

#include <algorithm>
#include <cctype>

#include "support/fake_provider/fake_provider_server.hpp"

namespace support::fake_provider {

using nlohmann::json;

std::string ToolCall::arguments_text() const {
    if (fragments.empty()) return arguments.dump();
    std::string text;
    for (const auto& fragment : fragments) text += fragment;
    return text;
}

Piece Piece::of_text(std::string text, Milliseconds delay_before) {
    return Piece{.kind = Kind::text, .text = std::move(text), .tool_call = {}, .delay_before = delay_before};
}

Piece Piece::of_thinking(std::string text, Milliseconds delay_before) {
    return Piece{
        .kind = Kind::thinking, .text = std::move(text), .tool_call = {}, .delay_before = delay_before};
}

Piece Piece::of_tool_call(ToolCall call, Milliseconds delay_before) {
    return Piece{
        .kind = Kind::tool_call, .text = {}, .tool_call = std::move(call), .delay_before = delay_before};
}

Reply Reply::text(std::string text) {
    Reply reply;
    reply.pieces.push_back(Piece::of_text(std::move(text)));
    return reply;
}

Reply Reply::text_and_tool(std::string text, ToolCall call) {
    Reply reply = Reply::text(std::move(text));
    reply.pieces.push_back(Piece::of_tool_call(std::move(call)));
    return reply;
}

Reply Reply::failing(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
    Reply reply;
    reply.faults.status =
        StatusFault{.status = status, .body = std::move(body), .headers = std::move(headers)};
    return reply;
}

std::string Reply::full_text() const {
    std::string text;
    for (const auto& piece : pieces)
        if (piece.kind == Piece::Kind::text) text += piece.text;
    return text;
}

bool Reply::has_tool_calls() const {
    return std::ranges::any_of(pieces,
                               [](const Piece& piece) { return piece.kind == Piece::Kind::tool_call; });
}

std::string Reply::neutral_stop_reason() const {
    if (stop_reason) return *stop_reason;
    return has_tool_calls() ? "tool_use" : "end_turn";
}

namespace {

json piece_to_json(const Piece& piece) {
    json value = json::object();
    switch (piece.kind) {
        case Piece::Kind::text:
            value["text"] = piece.text;
            break;
        case Piece::Kind::thinking:
            value["thinking"] = piece.text;
            break;
        case Piece::Kind::tool_call:
            value["tool_call"] = {{"id", piece.tool_call.id},
                                  {"name", piece.tool_call.name},
                                  {"arguments", piece.tool_call.arguments},
                                  {"fragments", piece.tool_call.fragments}};
            break;
    }
    if (piece.delay_before.count() > 0) value["delay_ms"] = piece.delay_before.count();
    return value;
}

Piece piece_from_json(const json& value) {
    Milliseconds delay{value.value("delay_ms", 0)};
    if (value.contains("text")) return Piece::of_text(value.at("text").get<std::string>(), delay);
    if (value.contains("thinking")) return Piece::of_thinking(value.at("thinking").get<std::string>(), delay);
    const json& call = value.at("tool_call");
    ToolCall tool_call{.id = call.value("id", ""),
                       .name = call.at("name").get<std::string>(),
                       .arguments = call.value("arguments", json::object()),
                       .fragments = call.value("fragments", std::vector<std::string>{})};
    return Piece::of_tool_call(std::move(tool_call), delay);
}

Milliseconds milliseconds_at(const json& value, const char* key) {
    return Milliseconds{value.value(key, std::int64_t{0})};
}

}  // namespace

json Reply::to_json() const {
    json value = json::object();
    value["pieces"] = json::array();
    for (const auto& piece : pieces) value["pieces"].push_back(piece_to_json(piece));
    value["usage"] = {{"input_tokens", usage.input_tokens},
                      {"output_tokens", usage.output_tokens},
                      {"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                      {"cache_read_input_tokens", usage.cache_read_input_tokens}};
    if (stop_reason) value["stop_reason"] = *stop_reason;
    if (chunk_delay.count() > 0) value["chunk_delay_ms"] = chunk_delay.count();
    if (!embedding.empty()) value["embedding"] = embedding;
    json fault_value = json::object();
    if (faults.status)
        fault_value["status"] = {{"status", faults.status->status},
                                 {"body", faults.status->body},
                                 {"headers", faults.status->headers}};
    if (faults.stream_error)
        fault_value["stream_error"] = {{"after_pieces", faults.stream_error->after_pieces},
                                       {"status", faults.stream_error->status},
                                       {"type", faults.stream_error->type},
                                       {"message", faults.stream_error->message}};
    if (faults.cut_after_bytes) fault_value["cut_after_bytes"] = *faults.cut_after_bytes;
    if (faults.cut_after_text) fault_value["cut_after_text"] = *faults.cut_after_text;
    if (faults.stall_before_head.count() > 0)
        fault_value["stall_before_head_ms"] = faults.stall_before_head.count();
    if (faults.stall_before_body.count() > 0)
        fault_value["stall_before_body_ms"] = faults.stall_before_body.count();
    if (faults.split_multibyte_characters) fault_value["split_multibyte_characters"] = true;
    value["faults"] = std::move(fault_value);
    return value;
}

Reply Reply::from_json(const json& value) {
    Reply reply;
    for (const auto& piece : value.value("pieces", json::array()))
        reply.pieces.push_back(piece_from_json(piece));
    if (value.contains("usage")) {
        const json& usage = value.at("usage");
        reply.usage.input_tokens = usage.value("input_tokens", reply.usage.input_tokens);
        reply.usage.output_tokens = usage.value("output_tokens", reply.usage.output_tokens);
        reply.usage.cache_creation_input_tokens = usage.value("cache_creation_input_tokens", 0u);
        reply.usage.cache_read_input_tokens = usage.value("cache_read_input_tokens", 0u);
    }
    if (value.contains("stop_reason")) reply.stop_reason = value.at("stop_reason").get<std::string>();
    reply.chunk_delay = milliseconds_at(value, "chunk_delay_ms");
    reply.embedding = value.value("embedding", std::vector<float>{});
    const json faults = value.value("faults", json::object());
    if (faults.contains("status")) {
        const json& status = faults.at("status");
        reply.faults.status = StatusFault{
            .status = status.at("status").get<int>(),
            .body = status.value("body", ""),
            .headers = status.value("headers", std::vector<std::pair<std::string, std::string>>{})};
    }
    if (faults.contains("stream_error")) {
        const json& error = faults.at("stream_error");
        StreamError stream_error;
        stream_error.after_pieces = error.value("after_pieces", std::size_t{0});
        stream_error.status = error.value("status", stream_error.status);
        stream_error.type = error.value("type", stream_error.type);
        stream_error.message = error.value("message", stream_error.message);
        reply.faults.stream_error = stream_error;
    }
    if (faults.contains("cut_after_bytes"))
        reply.faults.cut_after_bytes = faults.at("cut_after_bytes").get<std::size_t>();
    if (faults.contains("cut_after_text"))
        reply.faults.cut_after_text = faults.at("cut_after_text").get<std::string>();
    reply.faults.stall_before_head = milliseconds_at(faults, "stall_before_head_ms");
    reply.faults.stall_before_body = milliseconds_at(faults, "stall_before_body_ms");
    reply.faults.split_multibyte_characters = faults.value("split_multibyte_characters", false);
    return reply;
}

std::string_view protocol_name(Protocol protocol) {
    switch (protocol) {
        case Protocol::anthropic:
            return "anthropic";
        case Protocol::gemini:
            return "gemini";
        case Protocol::openai:
            return "openai";
        case Protocol::ollama:
            return "ollama";
        case Protocol::gateway:
            return "gateway";
        case Protocol::control:
            return "control";
        case Protocol::unknown:
            break;
    }
    return "unknown";
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto same = [&](const std::string& candidate) {
        return std::ranges::equal(candidate, name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (const auto& [key, value] : headers)
        if (same(key)) return value;
    return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
    auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? nlohmann::json() : value;
}

nlohmann::json RecordedRequest::to_json() const {
    nlohmann::json value = {{"protocol", protocol_name(protocol)}, {"method", method}, {"target", target}};
    value["headers"] = nlohmann::json::array();
    for (const auto& [key, header_value] : headers) value["headers"].push_back({key, header_value});
    value["body"] = body;
    return value;
}

}  // namespace support::fake_provider
