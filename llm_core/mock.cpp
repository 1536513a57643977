#include "llm_core/mock.hpp"

#include "core/text.hpp"

namespace llm_core {
namespace {

constexpr std::size_t kPieceBytes = 50;
constexpr std::uint32_t kMockInputTokens = 100;

}  // namespace

LlmStream<LlmChunk> MockLlmProvider::stream_completion(std::string_view,
                                                       const std::optional<nlohmann::json>&) const {
    std::vector<LlmItem<LlmChunk>> items;
    std::string_view text = *text_;
    // Pieces are cut by bytes, so a piece boundary may cut a character: each
    // piece is decoded on its own and the halves turn into U+FFFD.
    for (std::size_t offset = 0; offset < text.size(); offset += kPieceBytes)
        items.emplace_back(chunk::Text{orvel_backend::text::to_utf8_lossy(text.substr(offset, kPieceBytes))});
    items.emplace_back(chunk::Usage{kMockInputTokens, static_cast<std::uint32_t>(text.size() / 4)});
    return LlmStream<LlmChunk>::from_items(std::move(items));
}

LlmStream<StreamEvent> MockLlmProvider::stream_conversation(CompletionRequest) const {
    return LlmStream<StreamEvent>::from_items(
        {std::unexpected(LlmError::api("mock", 503, std::string(kNoProviderMessage)))});
}

}  // namespace llm_core
