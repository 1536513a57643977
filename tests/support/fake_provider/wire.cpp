// What the protocol renderers share: plans, stream assembly, event framing,
// ids and made-up embeddings.

#include "support/fake_provider/wire.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace support::fake_provider::wire {

using nlohmann::json;

Plan Plan::json(int status, const nlohmann::json& body, HeaderList headers) {
    Plan plan{.status = status, .headers = std::move(headers), .is_stream = false, .frames = {}};
    plan.headers.emplace_back("content-type", "application/json");
    plan.frames.push_back(Frame{.bytes = body.dump(), .delay_before = Milliseconds{0}});
    return plan;
}

Plan Plan::empty(int status) {
    return Plan{.status = status, .headers = {}, .is_stream = false, .frames = {}};
}

std::vector<Frame> assemble(StreamRenderer& renderer, const Reply& reply) {
    std::vector<Frame> frames;
    auto add = [&](std::vector<std::string> texts, Milliseconds delay) {
        for (auto& text : texts) {
            frames.push_back(Frame{.bytes = std::move(text), .delay_before = delay});
            delay = Milliseconds{0};  // the pause belongs to the piece's first frame
        }
    };
    const auto& stream_error = reply.faults.stream_error;
    add(renderer.opening(), Milliseconds{0});
    for (std::size_t index = 0; index < reply.pieces.size(); ++index) {
        if (stream_error && stream_error->after_pieces == index) {
            add({renderer.error(*stream_error)}, Milliseconds{0});
            return frames;
        }
        add(renderer.piece(reply.pieces[index]), reply.pieces[index].delay_before);
    }
    if (stream_error) {
        add({renderer.error(*stream_error)}, Milliseconds{0});
        return frames;
    }
    add(renderer.closing(), Milliseconds{0});
    return frames;
}

std::string sse(const json& data, std::string_view event) {
    std::string text;
    if (!event.empty()) text = fmt::format("event: {}\n", event);
    text += fmt::format("data: {}\n\n", data.dump());
    return text;
}

std::string ndjson(const json& line) {
    return line.dump() + "\n";
}

std::vector<ToolCall> tool_calls_with_ids(const Reply& reply, const Context& context,
                                          std::string_view prefix) {
    std::vector<ToolCall> calls;
    for (const auto& piece : reply.pieces) {
        if (piece.kind != Piece::Kind::tool_call) continue;
        ToolCall call = piece.tool_call;
        if (call.id.empty()) call.id = fmt::format("{}{}", prefix, context.take_id());
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<float> embedding_for(const Reply& reply, std::string_view text, const Options& options) {
    if (!reply.embedding.empty()) return reply.embedding;
    // FNV-1a of the text seeds a small generator: equal texts give equal
    // vectors, different texts almost surely different ones.
    std::uint64_t state = 1469598103934665603ull;
    for (unsigned char byte : text) state = (state ^ byte) * 1099511628211ull;
    std::vector<float> values;
    values.reserve(options.embedding_dimensions);
    for (std::size_t index = 0; index < options.embedding_dimensions; ++index) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        values.push_back(
            static_cast<float>(static_cast<double>(state >> 40) / double(1ull << 24) * 2.0 - 1.0));
    }
    return values;
}

std::string status_reason(int status) {
    // Anthropic's overload status has no standard phrase.
    if (status == 529) return "Site Overloaded";
    auto phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return std::string(phrase == "<unknown-status>" ? "Unknown" : phrase);
}

std::string rfc3339_now() {
    auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

}  // namespace support::fake_provider::wire
